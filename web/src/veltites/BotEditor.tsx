// The dialog that hires or edits a Veltite.
import { X } from "lucide-react";
import { useState } from "react";
import { useMcpStore } from "../mcp/mcp_store";
import { Modal, ModalActions, ModalButton } from "../ui/Modal";
import { VeltiteAvatar } from "./Avatar";
import { cleanNote, COLOURS, EMOJI_CHOICES, LIMITS, PERSONALITIES, toggleTrait, TRAITS, type Veltite } from "./model";

const field = "w-full rounded-md border border-white/10 bg-transparent px-2 py-1.5 text-sm";
const label = "mb-1 block text-xs font-semibold";
const hint = "font-normal opacity-60";

export function BotEditor({
  initial,
  isNew,
  busy,
  onSave,
  onCancel,
}: {
  initial: Veltite;
  isNew: boolean;
  busy: boolean;
  onSave: (bot: Veltite) => void;
  onCancel: () => void;
}) {
  const [bot, setBot] = useState<Veltite>(initial);
  const [note, setNote] = useState("");
  const servers = useMcpStore((state) => state.servers);
  const patch = (change: Partial<Veltite>) => setBot((current) => ({ ...current, ...change }));
  const addNote = () => {
    const cleaned = cleanNote(note);
    if (cleaned) patch({ notes: [...bot.notes, cleaned] });
    setNote("");
  };
  const starters = Array.from({ length: LIMITS.starters }, (_, index) => bot.starters[index] ?? "");
  const customColour = /^#[0-9a-f]{6}$/i.test(bot.color) ? bot.color : "#e11d48";

  return (
    <Modal open onClose={onCancel} title={isNew ? "New Veltite" : "Edit Veltite"} maxWidth="max-w-2xl">
      <div data-kh-veltite-editor className="max-h-[70vh] space-y-4 overflow-y-auto pr-1">
        <div className="flex items-center gap-3">
          <VeltiteAvatar color={bot.color} emoji={bot.emoji} size={56} />
          <input className={field} placeholder="Name" value={bot.name} onChange={(event) => patch({ name: event.target.value })} />
        </div>

        <div>
          <span className={label}>Emoji</span>
          <div className="flex flex-wrap items-center gap-1">
            {EMOJI_CHOICES.map((emoji) => (
              <button
                key={emoji}
                type="button"
                aria-pressed={bot.emoji === emoji}
                className={`h-8 w-8 rounded-md text-lg ${bot.emoji === emoji ? "bg-white/15" : "hover:bg-white/5"}`}
                onClick={() => patch({ emoji })}
              >
                {emoji}
              </button>
            ))}
            <input
              className={`${field} ml-2 w-48`}
              placeholder="Or type/paste any emoji"
              value={EMOJI_CHOICES.includes(bot.emoji as (typeof EMOJI_CHOICES)[number]) ? "" : bot.emoji}
              onChange={(event) => patch({ emoji: Array.from(event.target.value).slice(0, LIMITS.emoji).join("") })}
            />
          </div>
        </div>

        <div>
          <span className={label}>Colour</span>
          <div className="flex flex-wrap items-center gap-1">
            {COLOURS.map((colour) => (
              <button
                key={colour.name}
                type="button"
                aria-pressed={bot.color === colour.name}
                aria-label={colour.label}
                title={colour.label}
                className={`rounded-md p-0.5 ${bot.color === colour.name ? "ring-2 ring-white/60" : ""}`}
                onClick={() => patch({ color: colour.name })}
              >
                <img src="/velto-logo.png" alt="" width={24} height={24} style={{ filter: colour.filter }} />
              </button>
            ))}
            <input
              type="color"
              aria-label="Custom colour"
              title="Custom colour"
              className="ml-2 h-7 w-9 bg-transparent"
              value={customColour}
              onChange={(event) => patch({ color: event.target.value })}
            />
          </div>
        </div>

        <div>
          <span className={label}>Personality</span>
          <div className="flex flex-wrap gap-1">
            {[{ label: "None", description: "" }, ...PERSONALITIES].map((entry) => {
              const value = entry.label === "None" ? "" : entry.label;
              return (
                <button
                  key={entry.label}
                  type="button"
                  aria-pressed={bot.personality === value}
                  title={entry.description || undefined}
                  className={`kh-control rounded-md px-2 py-1 text-xs ${bot.personality === value ? "ring-1 ring-white/60" : ""}`}
                  onClick={() => patch({ personality: value })}
                >
                  {entry.label}
                </button>
              );
            })}
          </div>
        </div>

        <div>
          <span className={label}>
            Traits <span className={hint}>(up to 5)</span>
          </span>
          <div className="flex flex-wrap gap-1">
            {TRAITS.map((trait) => {
              const chosen = bot.traits.includes(trait);
              return (
                <button
                  key={trait}
                  type="button"
                  aria-pressed={chosen}
                  disabled={!chosen && bot.traits.length >= LIMITS.traits}
                  className={`kh-control rounded-md px-2 py-1 text-xs disabled:opacity-40 ${chosen ? "ring-1 ring-white/60" : ""}`}
                  onClick={() => patch({ traits: toggleTrait(bot.traits, trait) })}
                >
                  {trait}
                </button>
              );
            })}
          </div>
        </div>

        <label className="block">
          <span className={label}>One-line description</span>
          <input
            className={field}
            maxLength={LIMITS.description}
            value={bot.description}
            onChange={(event) => patch({ description: event.target.value })}
          />
        </label>

        <label className="block">
          <span className={label}>Instructions (what it always knows to do)</span>
          <textarea
            className={`${field} min-h-24`}
            maxLength={LIMITS.instructions}
            value={bot.instructions}
            onChange={(event) => patch({ instructions: event.target.value })}
          />
        </label>

        <div>
          <span className={label}>
            Starter questions <span className={hint}>(up to 4, shown when a chat with it is still empty)</span>
          </span>
          <div className="space-y-1">
            {starters.map((starter, index) => (
              <input
                key={index}
                className={field}
                maxLength={LIMITS.starter}
                placeholder={`Starter question ${index + 1}`}
                value={starter}
                onChange={(event) => {
                  const next = [...starters];
                  next[index] = event.target.value;
                  patch({ starters: next });
                }}
              />
            ))}
          </div>
        </div>

        <div>
          <span className={label}>
            What it remembers about you <span className={hint}>(only this Veltite uses these)</span>
          </span>
          {bot.notes.length > 0 && (
            <ul className="mb-1 space-y-1">
              {bot.notes.map((text, index) => (
                <li key={`${index}-${text}`} className="flex items-center gap-2 rounded-md bg-white/5 px-2 py-1 text-xs">
                  <span className="flex-1">{text}</span>
                  <button
                    type="button"
                    className="kh-control kh-control--icon"
                    aria-label={`Forget "${text}"`}
                    title={`Forget "${text}"`}
                    onClick={() => patch({ notes: bot.notes.filter((_, position) => position !== index) })}
                  >
                    <X size={12} />
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="flex gap-2">
            <input
              className={field}
              maxLength={LIMITS.note * 4}
              placeholder="For example: I have a nursing exam on Friday"
              value={note}
              onChange={(event) => setNote(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  addNote();
                }
              }}
            />
            <button type="button" className="kh-control" onClick={addNote}>
              Add
            </button>
          </div>
        </div>

        {servers.length > 0 && (
          <div>
            <span className={label}>
              MCP servers <span className={hint}>(none picked = every connected server)</span>
            </span>
            <div className="flex flex-wrap gap-1">
              {servers.map((server) => {
                const chosen = bot.mcpServerIds.includes(server.id);
                return (
                  <button
                    key={server.id}
                    type="button"
                    aria-pressed={chosen}
                    className={`kh-control rounded-md px-2 py-1 text-xs ${chosen ? "ring-1 ring-white/60" : ""}`}
                    onClick={() =>
                      patch({ mcpServerIds: chosen ? bot.mcpServerIds.filter((id) => id !== server.id) : [...bot.mcpServerIds, server.id] })
                    }
                  >
                    {server.name}
                  </button>
                );
              })}
            </div>
          </div>
        )}
      </div>
      <ModalActions>
        <ModalButton onClick={onCancel}>Cancel</ModalButton>
        <ModalButton variant="primary" disabled={busy || !bot.name.trim()} onClick={() => onSave(bot)}>
          Save
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}

// The persona editor: name, system prompt, the persona's own sampling and
// its reminder note. Used for a new persona and for editing one.
import { useState } from "react";
import type { Persona } from "../../../stores/personas";
import { FIELD_CLASS, INPUT_CLASS, BUTTON_CLASS } from "../storage/FolderField";
import {
  DEFAULT_REMINDER_DEPTH,
  draftFromSampling,
  MAX_REMINDER_DEPTH,
  PERSONA_SAMPLING_FIELDS,
  reminderFromDraft,
  samplingFromDraft,
  type SamplingDraft,
} from "./persona_rules";

export interface PersonaDraft {
  name: string;
  prompt: string;
  sampling: ReturnType<typeof samplingFromDraft>;
  reminder: ReturnType<typeof reminderFromDraft>;
}

export function PersonaEditor({
  persona,
  onSave,
  onCancel,
}: {
  persona?: Persona;
  onSave: (draft: PersonaDraft) => void;
  onCancel: () => void;
}) {
  const [name, setName] = useState(persona?.name ?? "");
  const [prompt, setPrompt] = useState(persona?.prompt ?? "");
  const [sampling, setSampling] = useState<SamplingDraft>(() => draftFromSampling(persona?.sampling));
  const [note, setNote] = useState(typeof persona?.note === "string" ? persona.note : "");
  const [depth, setDepth] = useState(
    typeof persona?.noteDepth === "number" ? String(persona.noteDepth) : String(DEFAULT_REMINDER_DEPTH),
  );
  const ready = name.trim() !== "" && prompt.trim() !== "";

  const save = () => {
    if (!ready) return;
    onSave({ name: name.trim(), prompt: prompt.trim(), sampling: samplingFromDraft(sampling), reminder: reminderFromDraft(note, depth) });
    if (!persona) {
      setName("");
      setPrompt("");
      setSampling({});
      setNote("");
      setDepth(String(DEFAULT_REMINDER_DEPTH));
    }
  };

  return (
    <div className="space-y-2 rounded-md border border-[var(--kh-border,#8884)] p-3" data-kh-persona-editor>
      <input className={INPUT_CLASS} aria-label="Persona name" placeholder="Persona name..." value={name} onChange={(e) => setName(e.target.value)} />
      <textarea className={INPUT_CLASS} aria-label="System prompt" placeholder="System prompt..." rows={4} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      <fieldset className="space-y-1 rounded-md border border-[var(--kh-border,#8884)] p-2">
        <legend className="px-1 text-xs font-medium">Sampling for this persona</legend>
        <div className="grid grid-cols-1 gap-1 sm:grid-cols-3">
          {PERSONA_SAMPLING_FIELDS.map((field) => (
            <label key={field.key} className="flex items-center justify-between gap-2 text-xs">
              <span>{field.label}</span>
              <input
                type="number"
                className={`w-24 ${FIELD_CLASS}`}
                aria-label={field.label}
                placeholder="chat default"
                step={field.step}
                min={field.min}
                max={field.max}
                value={sampling[field.key] ?? ""}
                onChange={(e) => setSampling((was) => ({ ...was, [field.key]: e.target.value }))}
              />
            </label>
          ))}
        </div>
        <p className="text-xs opacity-70">
          Empty fields follow the chat. A value moved in the chat&apos;s Sampling popup still wins. Each value only reaches a backend that reads it.
        </p>
      </fieldset>
      <fieldset className="space-y-1 rounded-md border border-[var(--kh-border,#8884)] p-2">
        <legend className="px-1 text-xs font-medium">Reminder</legend>
        <textarea
          className={INPUT_CLASS}
          aria-label="Reminder"
          rows={2}
          placeholder="Short rules to keep in mind, e.g. speech style or status block format..."
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
        <label className="flex items-center gap-2 text-xs">
          <span>Messages from the end</span>
          <input
            type="number"
            className={`w-20 ${FIELD_CLASS}`}
            aria-label="Reminder depth"
            min={0}
            max={MAX_REMINDER_DEPTH}
            step={1}
            value={depth}
            onChange={(e) => setDepth(e.target.value)}
          />
        </label>
        <p className="text-xs opacity-70">
          Sent with every reply this persona writes, also in group chats, close to the end of the chat. 0 is the latest message. It is not saved in the chat.
        </p>
      </fieldset>
      <div className="flex gap-2">
        <button type="button" className="kh-primary" disabled={!ready} onClick={save}>
          {persona ? "Update Persona" : "Save Persona"}
        </button>
        <button type="button" className={BUTTON_CLASS} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

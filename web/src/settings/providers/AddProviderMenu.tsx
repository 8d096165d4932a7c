// "Add Provider": the presets in a "Local" and a "Cloud" group, each with its
// address and "Active" when it is already on; plus the two confirmations a
// choice may need.
import { Plus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { PROVIDER_PRESETS, useProviderStore, type ProviderPreset } from "../../providers";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { presetActive } from "./card_rules";
import { BUTTON } from "./CardParts";
import { CLOUD_CONFIRM_HINT, CLOUD_CONFIRM_TEXT, CLOUD_CONFIRM_TITLE, KEY_LOST_HINT, KEY_LOST_TEXT, KEY_LOST_TITLE } from "./texts";
import type { PresetChoice } from "./use_preset_choice";

const GROUPS = [
  { label: "Local", presets: PROVIDER_PRESETS.filter((preset) => preset.isLocal) },
  { label: "Cloud", presets: PROVIDER_PRESETS.filter((preset) => !preset.isLocal) },
];

export function AddProviderMenu({ onChoose }: { onChoose: (preset: ProviderPreset) => void }) {
  const [open, setOpen] = useState(false);
  const state = useProviderStore();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);
  return (
    <div ref={box} className="relative">
      <button type="button" className={BUTTON} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
        <Plus size={12} /> Add Provider
      </button>
      {open && (
        <div role="menu" aria-label="Add Provider" className="kh-elevated mt-1 max-h-96 w-full overflow-y-auto rounded-md border border-[var(--kh-border,#8884)] p-1">
          {GROUPS.map((group) => (
            <div key={group.label} role="group" aria-label={group.label}>
              <div className="px-2 pb-1 pt-2 text-[0.6rem] font-semibold uppercase tracking-wide opacity-60">{group.label}</div>
              {group.presets.map((preset) => (
                <button
                  key={preset.id}
                  type="button"
                  role="menuitem"
                  data-preset={preset.id}
                  className="flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-white/10"
                  onClick={() => {
                    setOpen(false);
                    onChoose(preset);
                  }}
                >
                  <span className="font-medium">{preset.name}</span>
                  <span className="min-w-0 flex-1 truncate text-xs opacity-60">{preset.baseUrl}</span>
                  {presetActive(preset, state) && <span className="text-xs text-green-400">Active</span>}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function PresetDialogs({ choice }: { choice: PresetChoice }) {
  const step = choice.pending?.step;
  return (
    <>
      <Modal open={step === "cloud"} onClose={choice.cancel} title={CLOUD_CONFIRM_TITLE}>
        <p className="text-sm">{CLOUD_CONFIRM_TEXT}</p>
        <p className="mt-2 text-sm opacity-80">{CLOUD_CONFIRM_HINT}</p>
        <ModalActions>
          <ModalButton onClick={choice.cancel}>Cancel</ModalButton>
          <ModalButton variant="primary" onClick={() => void choice.confirm()}>
            Continue
          </ModalButton>
        </ModalActions>
      </Modal>
      <Modal open={step === "key"} onClose={choice.cancel} title={KEY_LOST_TITLE}>
        <p className="text-sm">{KEY_LOST_TEXT}</p>
        <p className="mt-2 text-sm opacity-80">{KEY_LOST_HINT}</p>
        <ModalActions>
          <ModalButton onClick={choice.cancel}>Cancel</ModalButton>
          <ModalButton variant="danger" onClick={() => void choice.confirm()}>
            Switch Anyway
          </ModalButton>
        </ModalActions>
      </Modal>
    </>
  );
}

// The header's context-window menu for the picked model.
import { useEffect, useState } from "react";
import { logger } from "../../lib/logger";
import { useSettingsStore } from "../../stores/settings_store";
import { switchToModel } from "../picker";
import {
  CONTEXT_CHOICES,
  CONTEXT_RELOADED_EVENT,
  contextChoiceLabel,
  contextChoicePatch,
  currentContextChoice,
  forgetContextInfo,
  resolveContextInfo,
  type ContextChoice,
  type ContextInfo,
} from "./context_choice";
import { VIEW_TEXTS } from "./view_texts";

export function ContextMenu({ modelKey }: { modelKey: string }) {
  const settings = useSettingsStore((state) => state.settings);
  const [info, setInfo] = useState<ContextInfo | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    void resolveContextInfo(modelKey).then((next) => live && setInfo(next), () => undefined);
    return () => {
      live = false;
    };
  }, [modelKey, settings.contextWindowByModel, settings.cloudSendWindowByModel]);

  const choose = async (choice: ContextChoice) => {
    setOpen(false);
    const state = useSettingsStore.getState();
    state.updateSettings(contextChoicePatch(state.settings, modelKey, choice, info?.modelMax ?? null));
    forgetContextInfo(modelKey);
    try {
      await switchToModel(modelKey);
    } catch (error) {
      logger.warn("[chat-view] reloading the model for the new context window failed", { model: modelKey, error });
    }
    window.dispatchEvent(new CustomEvent(CONTEXT_RELOADED_EVENT, { detail: { model: modelKey } }));
  };

  const current = currentContextChoice(settings, modelKey);
  return (
    <div className="relative text-xs">
      <button type="button" aria-haspopup="menu" aria-expanded={open} title={VIEW_TEXTS.contextLabel} onClick={() => setOpen(!open)}>
        {info ? `${info.contextWindow.toLocaleString("en-US")} ctx` : VIEW_TEXTS.contextLabel}
      </button>
      {open && (
        <div role="menu" className="absolute z-20 mt-1 rounded border border-white/10 bg-neutral-900 p-1">
          {CONTEXT_CHOICES.map((choice) => (
            <button key={String(choice)} role="menuitemradio" aria-checked={choice === current} type="button" className="block w-full px-2 py-0.5 text-left" onClick={() => void choose(choice)}>
              {contextChoiceLabel(choice)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

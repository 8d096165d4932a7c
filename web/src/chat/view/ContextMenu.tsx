// The header's context-window menu for the picked model: the window its
// server runs, where that number came from, and the choices that change it.
import { useEffect, useRef, useState } from "react";
import { logger } from "../../bridge/logger";
import { contextSourceLabel } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { contextBackendOf, forgetContextResolution, reloadWithContext, resolveContext, type ContextResolution } from "../context";
import { CONTEXT_CHOICES, CONTEXT_RELOADED_EVENT, contextChoiceLabel, contextChoicePatch, currentContextChoice, type ContextChoice } from "./context_choice";
import { VIEW_TEXTS } from "./view_texts";

const tokens = (value: number) => value.toLocaleString("en-US");

export function contextSummary(info: ContextResolution): string[] {
  const lines = [`${tokens(info.contextWindow)} tokens, ${contextSourceLabel(info.source)}`];
  if (info.modelMax !== null) lines.push(`Model maximum: ${tokens(info.modelMax)}`);
  if (info.sendWindow !== info.contextWindow) lines.push(`Sent per step: ${tokens(info.sendWindow)}`);
  if (!info.adjustable) lines.push("Set by the server");
  return lines;
}

export function ContextMenu({ modelKey, agent = false }: { modelKey: string; agent?: boolean }) {
  const settings = useSettingsStore((state) => state.settings);
  const [info, setInfo] = useState<ContextResolution | null>(null);
  const [open, setOpen] = useState(false);
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    const onReloaded = () => setReloads((count) => count + 1);
    window.addEventListener(CONTEXT_RELOADED_EVENT, onReloaded);
    return () => window.removeEventListener(CONTEXT_RELOADED_EVENT, onReloaded);
  }, []);

  // Settings that decide a window; when one changes (here or in the settings
  // page), the kept result of this model is out of date.
  const watched = [settings.contextWindowByModel, settings.cloudSendWindowByModel, settings.contextWindowOverride, settings.builtinEngine, settings.smallModelMode, settings.contextDecay, settings.codexSendWindowTokens];
  const seen = useRef<{ model: string; values: unknown[] } | null>(null);
  useEffect(() => {
    const before = seen.current;
    if (before && before.model === modelKey && watched.some((value, index) => value !== before.values[index])) forgetContextResolution(modelKey);
    seen.current = { model: modelKey, values: watched };
    let live = true;
    void resolveContext(modelKey, { agent }).then((next) => live && setInfo(next));
    return () => {
      live = false;
    };
  }, [modelKey, agent, reloads, ...watched]);

  const choose = async (choice: ContextChoice) => {
    setOpen(false);
    const backend = contextBackendOf(modelKey);
    const state = useSettingsStore.getState();
    const patch = contextChoicePatch(state.settings, modelKey, choice, info?.modelMax ?? null, backend);
    state.updateSettings(patch);
    forgetContextResolution(modelKey);
    const picked = choice === "auto" ? null : choice === "max" ? (info?.modelMax ?? null) : choice;
    try {
      await reloadWithContext({ modelKey, tokens: picked, agent, backend });
    } catch (error) {
      logger.warn("[chat-view] reloading the model for the new context window failed", { model: modelKey, error });
    }
    window.dispatchEvent(new CustomEvent(CONTEXT_RELOADED_EVENT, { detail: { model: modelKey } }));
  };

  const current = currentContextChoice(settings, modelKey);
  const summary = info ? contextSummary(info) : [];
  return (
    <div className="relative text-xs">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        title={[VIEW_TEXTS.contextLabel, ...summary].join("\n")}
        onClick={() => setOpen(!open)}
        data-testid="context-menu-button"
      >
        {info ? `${tokens(info.contextWindow)} ctx` : VIEW_TEXTS.contextLabel}
      </button>
      {open && (
        <div role="menu" className="absolute z-20 mt-1 rounded border border-white/10 bg-neutral-900 p-1">
          {summary.length > 0 && (
            <div className="px-2 py-0.5 opacity-60" data-testid="context-summary">
              {summary.map((line) => (
                <div key={line}>{line}</div>
              ))}
            </div>
          )}
          {CONTEXT_CHOICES.map((choice) => (
            <button
              key={String(choice)}
              role="menuitemradio"
              aria-checked={choice === current}
              type="button"
              disabled={info?.adjustable === false}
              className="block w-full px-2 py-0.5 text-left disabled:opacity-40"
              onClick={() => void choose(choice)}
            >
              {contextChoiceLabel(choice)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

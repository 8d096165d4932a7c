// The header's context-window menu: the choices, where a choice is saved for
// a model, and the window shown for the model (cached per model for the page).
import { isCloudModelKey } from "../../models";
import { parseModelKey } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { getContextWindow } from "../context";

export type ContextChoice = "auto" | "max" | number;

export const CONTEXT_CHOICES: readonly ContextChoice[] = ["auto", 4096, 8192, 16384, 32768, 65536, 131072, "max"];
export const CONTEXT_RELOADED_EVENT = "kh-context-reloaded";

export function contextChoiceLabel(choice: ContextChoice): string {
  if (choice === "auto") return "Auto";
  if (choice === "max") return "max";
  return String(choice);
}

export interface ContextInfo {
  contextWindow: number;
  modelMax: number | null;
  sendWindow: number;
  isTrue: boolean;
  adjustable: boolean;
  source: "user" | "probe" | "guess";
}

type Settings = ReturnType<typeof useSettingsStore.getState>["settings"];

function savedFor(settings: Settings, modelKey: string): number | undefined {
  const table = isCloudModelKey(modelKey) ? settings.cloudSendWindowByModel : settings.contextWindowByModel;
  const value = Number((table ?? {})[modelKey]);
  return Number.isFinite(value) && value > 0 ? value : undefined;
}

// The settings patch a choice makes. "max" takes the model's maximum when it
// is known; without it the choice is the same as "Auto".
export function contextChoicePatch(settings: Settings, modelKey: string, choice: ContextChoice, modelMax: number | null): Partial<Settings> {
  const tokens = choice === "auto" ? null : choice === "max" ? modelMax : choice;
  const cloud = isCloudModelKey(modelKey);
  const table = { ...((cloud ? settings.cloudSendWindowByModel : settings.contextWindowByModel) ?? {}) };
  if (tokens && tokens > 0) table[modelKey] = tokens;
  else delete table[modelKey];
  const patch: Partial<Settings> = cloud ? { cloudSendWindowByModel: table } : { contextWindowByModel: table };
  // Ollama requests read the one override the send pipeline knows.
  if (!cloud && parseModelKey(modelKey).providerId === "ollama") patch.contextWindowOverride = tokens && tokens > 0 ? tokens : 0;
  return patch;
}

// The menu's current choice for a model.
export function currentContextChoice(settings: Settings, modelKey: string): ContextChoice {
  const saved = savedFor(settings, modelKey);
  if (saved === undefined) return "auto";
  return CONTEXT_CHOICES.includes(saved) ? saved : "max";
}

const cache = new Map<string, Promise<ContextInfo>>();

export function resolveContextInfo(modelKey: string): Promise<ContextInfo> {
  const known = cache.get(modelKey);
  if (known) return known;
  const settings = useSettingsStore.getState().settings;
  const saved = savedFor(settings, modelKey);
  const work = getContextWindow(modelKey).then((window): ContextInfo => {
    const cloud = isCloudModelKey(modelKey);
    return {
      contextWindow: saved ?? window,
      modelMax: window > 0 ? window : null,
      sendWindow: cloud ? (saved ?? window) : (saved ?? window),
      isTrue: saved === undefined,
      adjustable: true,
      source: saved !== undefined ? "user" : window > 4096 ? "probe" : "guess",
    };
  });
  cache.set(modelKey, work);
  return work;
}

export function forgetContextInfo(modelKey?: string): void {
  if (modelKey) cache.delete(modelKey);
  else cache.clear();
}

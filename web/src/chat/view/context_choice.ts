// The header's context-window menu: the choices, where a choice is saved for
// a model so that its requests and loads read it, and the current choice.
import { BUILTIN_ENGINE_DEFAULT_CTX, CONTEXT_RELOADED_EVENT, contextBackendOf, serverWindowKey, type ContextBackend } from "../context";
import type { Settings } from "../../stores/settings_defaults";

export type ContextChoice = "auto" | "max" | number;

export const CONTEXT_CHOICES: readonly ContextChoice[] = ["auto", 4096, 8192, 16384, 32768, 65536, 131072, "max"];
export { CONTEXT_RELOADED_EVENT };

export function contextChoiceLabel(choice: ContextChoice): string {
  if (choice === "auto") return "Auto";
  if (choice === "max") return "max";
  return String(choice);
}

interface ChoiceSlot {
  table: "contextWindowByModel" | "cloudSendWindowByModel";
  key: string;
}

// Cloud models keep the part sent per step by model id (where the send budget
// reads it); local servers their window by server and model.
export function choiceSlot(modelKey: string, backend: ContextBackend = contextBackendOf(modelKey)): ChoiceSlot {
  if (backend.kind === "cloud") return { table: "cloudSendWindowByModel", key: backend.modelId };
  return { table: "contextWindowByModel", key: serverWindowKey(backend, modelKey) };
}

function savedFor(settings: Settings, slot: ChoiceSlot): number | undefined {
  const value = Number((settings[slot.table] ?? {})[slot.key]);
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;
}

// The settings patch a choice makes. "max" takes the model's maximum when it
// is known; without it the choice is the same as "Auto".
export function contextChoicePatch(
  settings: Settings,
  modelKey: string,
  choice: ContextChoice,
  modelMax: number | null,
  backend: ContextBackend = contextBackendOf(modelKey),
): Partial<Settings> {
  const picked = choice === "auto" ? null : choice === "max" ? modelMax : choice;
  const tokens = picked && picked > 0 ? Math.floor(picked) : null;
  const slot = choiceSlot(modelKey, backend);
  const table = { ...(settings[slot.table] ?? {}) };
  if (tokens) table[slot.key] = tokens;
  else delete table[slot.key];
  const patch: Partial<Settings> = { [slot.table]: table };
  // Ollama loads read the one override; the engine starts with its own setting.
  if (backend.kind === "ollama") patch.contextWindowOverride = tokens ?? 0;
  if (backend.kind === "engine") patch.builtinEngine = { ...settings.builtinEngine, ctx: tokens ?? BUILTIN_ENGINE_DEFAULT_CTX, ctxChosen: tokens !== null };
  return patch;
}

// The menu's current choice for a model.
export function currentContextChoice(settings: Settings, modelKey: string, backend: ContextBackend = contextBackendOf(modelKey)): ContextChoice {
  const saved = savedFor(settings, choiceSlot(modelKey, backend));
  if (saved === undefined) return "auto";
  return CONTEXT_CHOICES.includes(saved) ? saved : "max";
}

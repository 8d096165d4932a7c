// Hydration repairs and version migrations of the persisted settings.
import { isEffortLevel, normalizeThinkingBudget } from "./effort";
import { BUILT_IN_PERSONAS, BUILT_IN_PERSONA_IDS, DEFAULT_PERSONA_ID, type Persona } from "./personas";
import { looksLikeMac } from "./platform";
import { DEFAULT_BUILTIN_ENGINE, DEFAULT_CODEX_SEND_WINDOW, DEFAULT_SETTINGS, defaultSettings, type Settings } from "./settings_defaults";

export const SETTINGS_VERSION = 23;
// Held in the credential store only, never in web storage.
export const SECRET_SETTING_FIELDS = ["braveApiKey", "tavilyApiKey"] as const;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);

export function repairSettings(stored: unknown): Settings {
  const settings = { ...defaultSettings(), ...(isRecord(stored) ? stored : {}) } as Settings;
  if (!isEffortLevel(settings.reasoningEffort)) settings.reasoningEffort = DEFAULT_SETTINGS.reasoningEffort;
  settings.thinkingBudget = normalizeThinkingBudget(settings.thinkingBudget);
  settings.localEffortChosen = settings.localEffortChosen === true;
  settings.reaPluginEnabled = settings.reaPluginEnabled === true;
  settings.emojiAutoReplace = settings.emojiAutoReplace !== false;
  settings.autoCompact = settings.autoCompact !== false;
  delete settings.chatToolsEnabled;
  if (settings.codexSendWindowTokens === 64000) settings.codexSendWindowTokens = DEFAULT_CODEX_SEND_WINDOW;
  settings.builtinEngine = { ...DEFAULT_BUILTIN_ENGINE, ...(isRecord(settings.builtinEngine) ? settings.builtinEngine : {}) };
  return settings;
}

// Built-ins first, then the user's own personas (records that are not built in).
export function mergePersonas(stored: unknown): Persona[] {
  const own = Array.isArray(stored)
    ? stored.filter(
        (persona): persona is Persona =>
          isRecord(persona) && typeof persona.id === "string" && !persona.isBuiltIn && !BUILT_IN_PERSONA_IDS.has(persona.id),
      )
    : [];
  return [...BUILT_IN_PERSONAS.map((persona) => ({ ...persona })), ...own];
}

export interface PersistedSettings {
  settings: Settings;
  personas: Persona[];
  activePersonaId: string;
  _version: number;
}

export function migrateSettings(persisted: unknown, version: number, isMac = looksLikeMac()): PersistedSettings {
  const state = isRecord(persisted) ? persisted : {};
  const storedSettings = isRecord(state.settings) ? state.settings : {};
  const settings = { ...defaultSettings(), ...storedSettings } as Settings;
  if (version < 10) {
    settings.preferredImageModel = "";
    settings.preferredVideoT2VModel = "";
    settings.preferredVideoI2VModel = "";
  }
  if (version < 19 && isMac) settings.appMode = "local";
  return {
    settings,
    personas: mergePersonas(state.personas),
    activePersonaId: typeof state.activePersonaId === "string" ? state.activePersonaId : DEFAULT_PERSONA_ID,
    _version: SETTINGS_VERSION,
  };
}

// The persisted selection: the secret fields are always written empty.
export function persistedSettings(settings: Settings): Settings {
  const copy = { ...settings };
  for (const field of SECRET_SETTING_FIELDS) delete copy[field];
  return copy;
}

// The settings store ("chat-settings", quota-guarded web storage). The web
// search keys live in the credential store ("brave-api-key",
// "tavily-api-key") and never in web storage; while the credential store
// cannot take them they are held for this session only.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { secretDelete, secretGet, secretSet, setFirstReplySettingsSource } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { firstFramePainted } from "../boot/first_frame";
import { DEFAULT_PERSONA_ID, type Persona } from "./personas";
import { quotaStorage } from "./quota_storage";
import { defaultSettings, DEFAULT_SETTINGS, type Settings } from "./settings_defaults";
import {
  mergePersonas,
  migrateSettings,
  persistedSettings,
  repairSettings,
  SECRET_SETTING_FIELDS,
  SETTINGS_VERSION,
  type PersistedSettings,
} from "./settings_repair";

export const SETTINGS_KEY = "chat-settings";
export const SECRET_ACCOUNTS: Record<(typeof SECRET_SETTING_FIELDS)[number], string> = {
  braveApiKey: "brave-api-key",
  tavilyApiKey: "tavily-api-key",
};

export interface SettingsState {
  settings: Settings;
  personas: Persona[];
  activePersonaId: string;
  _version: number;
  updateSettings: (patch: Partial<Settings>) => void;
  resetSettings: () => void;
  resetSettingsKeys: (keys: (keyof Settings)[]) => void;
  addPersona: (persona: Persona) => void;
  removePersona: (id: string) => void;
  updatePersona: (id: string, patch: Partial<Persona>) => void;
  setActivePersona: (id: string) => void;
  getActivePersona: () => Persona | undefined;
}

// Envelope found with secret fields in it: cleaned and written again.
let strayedSecrets: Partial<Record<(typeof SECRET_SETTING_FIELDS)[number], string>> = {};

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => ({
      settings: defaultSettings(),
      personas: mergePersonas([]),
      activePersonaId: DEFAULT_PERSONA_ID,
      _version: SETTINGS_VERSION,
      updateSettings: (patch) => set({ settings: { ...get().settings, ...patch } }),
      resetSettings: () => set({ settings: { ...defaultSettings(), onboardingDone: get().settings.onboardingDone } }),
      resetSettingsKeys: (keys) => {
        const next = { ...get().settings };
        const defaults = defaultSettings();
        for (const key of keys) if (key !== "onboardingDone") next[key] = defaults[key] as never;
        set({ settings: next });
      },
      addPersona: (persona) => set({ personas: [...get().personas, { ...persona, isBuiltIn: false }] }),
      removePersona: (id) => {
        const target = get().personas.find((persona) => persona.id === id);
        if (!target || target.isBuiltIn) return;
        set({
          personas: get().personas.filter((persona) => persona.id !== id),
          activePersonaId: get().activePersonaId === id ? DEFAULT_PERSONA_ID : get().activePersonaId,
        });
      },
      updatePersona: (id, patch) =>
        set({ personas: get().personas.map((persona) => (persona.id === id ? { ...persona, ...patch, id } : persona)) }),
      setActivePersona: (id) => set({ activePersonaId: id }),
      getActivePersona: () => get().personas.find((persona) => persona.id === get().activePersonaId),
    }),
    {
      name: SETTINGS_KEY,
      version: SETTINGS_VERSION,
      storage: quotaStorage<PersistedSettings>(),
      partialize: (state): PersistedSettings => ({
        settings: persistedSettings(state.settings),
        personas: state.personas,
        activePersonaId: state.activePersonaId,
        _version: SETTINGS_VERSION,
      }),
      migrate: (persisted, version) => migrateSettings(persisted, version),
      merge: (persisted, current) => {
        const stored = (persisted ?? {}) as Partial<PersistedSettings>;
        const storedSettings = (stored.settings ?? {}) as Record<string, unknown>;
        strayedSecrets = {};
        for (const field of SECRET_SETTING_FIELDS) {
          const value = storedSettings[field];
          if (typeof value === "string" && value) strayedSecrets[field] = value;
        }
        const settings = repairSettings(stored.settings);
        // The keys come from the credential store (or this session's memory).
        for (const field of SECRET_SETTING_FIELDS) settings[field] = current.settings[field] || strayedSecrets[field] || "";
        return {
          ...current,
          settings,
          personas: mergePersonas(stored.personas),
          activePersonaId: typeof stored.activePersonaId === "string" ? stored.activePersonaId : current.activePersonaId,
        };
      },
      onRehydrateStorage: () => (state) => {
        if (!state || Object.keys(strayedSecrets).length === 0) return;
        const found = strayedSecrets;
        strayedSecrets = {};
        // After the store exists (hydration from web storage runs inside its
        // creation): rewrite the envelope without the keys and move them to
        // the credential store.
        queueMicrotask(() => {
          useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings } });
          for (const field of SECRET_SETTING_FIELDS) {
            const value = found[field];
            if (value) void storeSecret(field, value);
          }
        });
      },
    },
  ),
);

setFirstReplySettingsSource(() => useSettingsStore.getState().settings);

// ---- search keys in the credential store ---------------------------------------

const syncedSecrets: Record<string, string> = {};

async function storeSecret(field: (typeof SECRET_SETTING_FIELDS)[number], value: string): Promise<void> {
  syncedSecrets[field] = value;
  try {
    if (value) await secretSet(SECRET_ACCOUNTS[field], value);
    else await secretDelete(SECRET_ACCOUNTS[field]);
  } catch (error) {
    logger.warn("[settings] the credential store did not take the key; it is kept for this session only", {
      account: SECRET_ACCOUNTS[field],
      error: error instanceof Error ? error.message : String(error),
    });
  }
}

useSettingsStore.subscribe((state, previous) => {
  for (const field of SECRET_SETTING_FIELDS) {
    const value = state.settings[field] ?? "";
    if (value === (previous.settings[field] ?? "") || value === (syncedSecrets[field] ?? "")) continue;
    void storeSecret(field, value);
  }
});

// Reads the search keys from the credential store into the settings. A key
// typed meanwhile in this session wins.
export async function hydrateSearchKeys(): Promise<void> {
  for (const field of SECRET_SETTING_FIELDS) {
    try {
      const value = await secretGet(SECRET_ACCOUNTS[field]);
      if (typeof value !== "string" || !value) continue;
      syncedSecrets[field] = value;
      if (useSettingsStore.getState().settings[field]) continue;
      useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, [field]: value } });
    } catch {
      // no credential store: the keys stay empty until typed
    }
  }
}

// After the first frame: the keys are needed only once the user can act, and
// the credential store's first answer may wait for its daemon to start.
void firstFramePainted().then(hydrateSearchKeys);

export { DEFAULT_SETTINGS };

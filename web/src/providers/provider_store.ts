// The provider store ("kh-providers", version 2): the four fixed providers,
// the added OpenAI-compatible entries and two flags. Keys live in the system
// credential store and in memory; they are never written to web storage.
// When the credential store cannot take a key, the key is kept in memory for
// this run and the user is told once.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { secretDelete, secretGet, secretParkDelete, secretParkGet, secretParkSet, secretSet } from "../bridge/backend";
import { setProviderKeyHydration } from "../boot/hydration";
import { quotaStorage } from "../stores/quota_storage";
import { engineSlotChanged, watchEngineSlot } from "./engine_release";
import { makeEntryId, sanitizeOpenAIEntries } from "./entries";
import { noticeKeyInMemory, notifyProviderConfigChanged, notifyProvidersSwitchedOff } from "./hooks";
import { ENTRY_PREFIX, isEngineName, providerNotConfiguredText } from "./model_keys";
import { defaultProviders } from "./presets";
import {
  DEFAULT_ENTRY_NAME,
  ENGINE_NAME,
  FIXED_PROVIDER_IDS,
  type AnyProviderConfig,
  type DisplacedServer,
  type FixedProviderId,
  type OpenAIEntry,
  type ProviderConfig,
  type ProvidersRecord,
} from "./provider_types";

export const PROVIDERS_KEY = "kh-providers";
export const PROVIDERS_VERSION = 2;

// Providers whose key has a credential-store account of the provider's id.
export const KEY_ACCOUNTS = ["ollama", "openai", "anthropic"] as const;
type KeyAccount = (typeof KEY_ACCOUNTS)[number];
const isKeyAccount = (id: string): id is KeyAccount => (KEY_ACCOUNTS as readonly string[]).includes(id);
export const entryBackendId = (entryId: string) => "entry-" + entryId;

export interface PersistedProviders {
  providers: ProvidersRecord;
  hideBackendSelector: boolean;
  engineOptedOut: boolean;
  openaiEntries: OpenAIEntry[];
}

export interface NewEntry {
  name: string;
  baseUrl: string;
  isLocal: boolean;
}

export interface ProviderState extends PersistedProviders {
  addOpenAIEntry: (entry: NewEntry) => string;
  updateOpenAIEntry: (entryId: string, patch: Partial<Omit<OpenAIEntry, "id" | "entryId" | "apiKey">>) => void;
  removeOpenAIEntry: (entryId: string) => void;
  setOpenAIEntryApiKey: (entryId: string, key: string) => void;
  getOpenAIEntryApiKey: (entryId: string) => string;
  setProviderConfig: (id: FixedProviderId, patch: Partial<Omit<ProviderConfig, "id">>) => void;
  setProviderApiKey: (id: FixedProviderId, key: string) => void;
  getProviderApiKey: (id: FixedProviderId) => string;
  resetProvider: (id: FixedProviderId) => void;
  resetProvidersToDefaults: () => void;
  setHideBackendSelector: (hide: boolean) => void;
  setEngineOptedOut: (optedOut: boolean) => void;
  getEnabledProviders: () => AnyProviderConfig[];
}

// ---- the credential store --------------------------------------------------------

// null: not yet known (before hydration); false: the first read failed.
let keyStoreAvailable: boolean | null = null;

function keptInMemory(): void {
  noticeKeyInMemory();
}

async function writeKey(write: () => Promise<unknown>, remove: () => Promise<unknown>, key: string): Promise<void> {
  if (!key) {
    await remove().catch(() => {});
    return;
  }
  if (keyStoreAvailable === false) {
    keptInMemory();
    return;
  }
  try {
    await write();
  } catch {
    keptInMemory();
  }
}

function writeProviderKey(id: FixedProviderId, key: string): void {
  if (!isKeyAccount(id)) return;
  void writeKey(
    () => secretSet(id, key),
    () => secretDelete(id),
    key,
  );
}

function writeEntryKey(entryId: string, key: string): void {
  void writeKey(
    () => secretParkSet(entryBackendId(entryId), key),
    () => secretParkDelete(entryBackendId(entryId)),
    key,
  );
}

// ---- load: cleaning and merging ----------------------------------------------

function text(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}
function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function renamedEngine(name: string): string {
  return name.trim().toLowerCase() === "built-in engine" ? ENGINE_NAME : name;
}

function cleanDisplaced(value: unknown): DisplacedServer | undefined {
  if (!value || typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  const displaced: DisplacedServer = {
    name: renamedEngine(text(record.name, "")),
    baseUrl: text(record.baseUrl, ""),
    isLocal: flag(record.isLocal, false),
    managed: flag(record.managed, false),
    apiKey: text(record.apiKey, ""),
  };
  if (record.disabledByUser === true) displaced.disabledByUser = true;
  return displaced;
}

function mergeProvider(fallback: ProviderConfig, stored: unknown): ProviderConfig {
  if (!stored || typeof stored !== "object") return { ...fallback };
  const record = stored as Record<string, unknown>;
  const merged: ProviderConfig = {
    ...fallback,
    name: renamedEngine(text(record.name, fallback.name)),
    enabled: flag(record.enabled, fallback.enabled),
    baseUrl: text(record.baseUrl, fallback.baseUrl),
    apiKey: text(record.apiKey, ""),
    isLocal: flag(record.isLocal, fallback.isLocal),
  };
  if (fallback.id === "openai") merged.managed = flag(record.managed, false);
  if (record.disabledByUser === true) merged.disabledByUser = true;
  else delete merged.disabledByUser;
  if (merged.enabled && merged.disabledByUser) merged.enabled = false;
  const displaced = fallback.id === "openai" ? cleanDisplaced(record.displaced) : undefined;
  if (displaced) merged.displaced = displaced;
  return merged;
}

export function mergeProviderState(persisted: unknown, current: PersistedProviders): PersistedProviders {
  const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Record<string, unknown>;
  const storedProviders = (stored.providers && typeof stored.providers === "object" ? stored.providers : {}) as Record<string, unknown>;
  const defaults = defaultProviders();
  const providers = {} as ProvidersRecord;
  for (const id of FIXED_PROVIDER_IDS) providers[id] = mergeProvider(defaults[id], storedProviders[id]);
  const slot = providers.openai;
  const engineOptedOut =
    typeof stored.engineOptedOut === "boolean"
      ? stored.engineOptedOut
      : Boolean(storedProviders.openai) && !slot.managed && !(slot.displaced && slot.displaced.managed);
  return {
    providers,
    hideBackendSelector: flag(stored.hideBackendSelector, current.hideBackendSelector),
    engineOptedOut,
    openaiEntries: sanitizeOpenAIEntries(stored.openaiEntries),
  };
}

// Version 1 stored entries without cleaning; nothing else changed.
export function migrateProviderState(persisted: unknown, version: number): unknown {
  if (!persisted || typeof persisted !== "object") return persisted;
  if (version < 2) {
    const record = persisted as Record<string, unknown>;
    return { ...record, openaiEntries: sanitizeOpenAIEntries(record.openaiEntries) };
  }
  return persisted;
}

// What goes to web storage: everything but the keys.
export function persistedProviders(state: PersistedProviders): PersistedProviders {
  const providers = {} as ProvidersRecord;
  for (const id of FIXED_PROVIDER_IDS) {
    const config = state.providers[id];
    if (!config) continue;
    const copy: ProviderConfig = { ...config, apiKey: "" };
    if (config.displaced) copy.displaced = { ...config.displaced, apiKey: "" };
    providers[id] = copy;
  }
  return {
    providers,
    hideBackendSelector: state.hideBackendSelector,
    engineOptedOut: state.engineOptedOut,
    openaiEntries: state.openaiEntries.map((entry) => ({ ...entry, apiKey: "" })),
  };
}

// Switching a provider on drops an old "switched off by the user" mark unless
// the patch sets it; otherwise the next load would switch it off again.
function switchedOnClears<T extends { enabled: boolean; disabledByUser?: boolean }>(next: T, patch: { enabled?: boolean; disabledByUser?: boolean }): T {
  if (patch.enabled === true && !("disabledByUser" in patch)) delete next.disabledByUser;
  return next;
}

function initialState(): PersistedProviders {
  return { providers: defaultProviders(), hideBackendSelector: false, engineOptedOut: false, openaiEntries: [] };
}

let strayKeysLoaded = false;

function hasAnyKey(state: PersistedProviders): boolean {
  return (
    FIXED_PROVIDER_IDS.some((id) => state.providers[id]?.apiKey || state.providers[id]?.displaced?.apiKey) ||
    state.openaiEntries.some((entry) => entry.apiKey)
  );
}

// ---- the store -------------------------------------------------------------------

export const useProviderStore = create<ProviderState>()(
  persist(
    (set, get) => {
      const setProvider = (id: FixedProviderId, config: ProviderConfig, extra: Partial<PersistedProviders> = {}) =>
        set({ providers: { ...get().providers, [id]: config }, ...extra });

      return {
        ...initialState(),

        addOpenAIEntry: ({ name, baseUrl, isLocal }) => {
          const entries = get().openaiEntries;
          const entryId = makeEntryId(name, new Set(entries.map((entry) => entry.entryId)));
          const entry: OpenAIEntry = {
            id: "openai",
            entryId,
            name: name || DEFAULT_ENTRY_NAME,
            baseUrl,
            apiKey: "",
            isLocal: isLocal === true,
            enabled: true,
          };
          set({ openaiEntries: [...entries, entry] });
          return entryId;
        },

        updateOpenAIEntry: (entryId, patch) => {
          const { apiKey: _ignored, entryId: _id, id: _kind, ...rest } = patch as Partial<OpenAIEntry>;
          set({
            openaiEntries: get().openaiEntries.map((entry) => (entry.entryId === entryId ? switchedOnClears({ ...entry, ...rest }, rest) : entry)),
          });
        },

        removeOpenAIEntry: (entryId) => {
          if (!get().openaiEntries.some((entry) => entry.entryId === entryId)) return;
          set({ openaiEntries: get().openaiEntries.filter((entry) => entry.entryId !== entryId) });
          void secretParkDelete(entryBackendId(entryId)).catch(() => {});
        },

        setOpenAIEntryApiKey: (entryId, key) => {
          if (!get().openaiEntries.some((entry) => entry.entryId === entryId)) return;
          set({
            openaiEntries: get().openaiEntries.map((entry) => (entry.entryId === entryId ? { ...entry, apiKey: key } : entry)),
          });
          writeEntryKey(entryId, key);
        },

        getOpenAIEntryApiKey: (entryId) => get().openaiEntries.find((entry) => entry.entryId === entryId)?.apiKey ?? "",

        setProviderConfig: (id, patch) => {
          const current = get().providers[id];
          if (!current) return;
          const next: ProviderConfig = switchedOnClears({ ...current, ...patch, id }, patch);
          if ("displaced" in patch && patch.displaced === undefined) delete next.displaced;
          const extra: Partial<PersistedProviders> = {};
          if (id === "openai" && patch.managed === true) extra.engineOptedOut = false;
          setProvider(id, next, extra);
          if (patch.apiKey !== undefined && patch.apiKey !== current.apiKey) writeProviderKey(id, patch.apiKey);
        },

        setProviderApiKey: (id, key) => {
          const current = get().providers[id];
          if (!current) return;
          setProvider(id, { ...current, apiKey: key });
          writeProviderKey(id, key);
        },

        getProviderApiKey: (id) => get().providers[id]?.apiKey ?? "",

        resetProvider: (id) => {
          const fallback = defaultProviders()[id];
          if (!fallback) return;
          setProvider(id, fallback, id === "openai" ? { engineOptedOut: false } : {});
          if (isKeyAccount(id)) void secretDelete(id).catch(() => {});
        },

        resetProvidersToDefaults: () => {
          const current = get().providers;
          const defaults = defaultProviders();
          const providers = {} as ProvidersRecord;
          for (const id of FIXED_PROVIDER_IDS) {
            providers[id] = { ...defaults[id], apiKey: current[id]?.apiKey ?? "" };
          }
          providers["re-durer"].enabled = current["re-durer"]?.enabled ?? false;
          set({
            providers,
            engineOptedOut: false,
            openaiEntries: get().openaiEntries.map((entry) =>
              entry.enabled ? { ...entry, enabled: false, disabledByUser: true } : entry,
            ),
          });
        },

        setHideBackendSelector: (hide) => set({ hideBackendSelector: hide }),
        setEngineOptedOut: (optedOut) => set({ engineOptedOut: optedOut }),

        getEnabledProviders: () => {
          const state = get();
          const fixed = FIXED_PROVIDER_IDS.map((id) => state.providers[id]).filter((config) => config?.enabled);
          return [...fixed, ...state.openaiEntries.filter((entry) => entry.enabled)];
        },
      };
    },
    {
      name: PROVIDERS_KEY,
      version: PROVIDERS_VERSION,
      storage: quotaStorage<PersistedProviders>(),
      partialize: (state) => persistedProviders(state),
      migrate: (persisted, version) => migrateProviderState(persisted, version) as PersistedProviders,
      merge: (persisted, current) => {
        const merged = mergeProviderState(persisted, current);
        strayKeysLoaded = hasAnyKey(merged);
        return { ...current, ...merged };
      },
      onRehydrateStorage: () => (state) => {
        if (!state || !strayKeysLoaded) return;
        strayKeysLoaded = false;
        // Keys from an older web storage: held in memory (hydration moves them
        // to the credential store) and the envelope is written again without them.
        queueMicrotask(() => useProviderStore.setState({}));
      },
    },
  ),
);

// ---- reactions to every change -----------------------------------------------------

function switchedOffIds(previous: PersistedProviders, next: PersistedProviders): string[] {
  const ids: string[] = [];
  for (const id of FIXED_PROVIDER_IDS) {
    if (previous.providers[id]?.enabled && !next.providers[id]?.enabled) ids.push(id);
  }
  for (const entry of previous.openaiEntries) {
    if (!entry.enabled) continue;
    const now = next.openaiEntries.find((candidate) => candidate.entryId === entry.entryId);
    if (!now || !now.enabled) ids.push(ENTRY_PREFIX + entry.entryId);
  }
  return ids;
}

function isOffNow(qualifiedId: string): boolean {
  const state = useProviderStore.getState();
  if (qualifiedId.startsWith(ENTRY_PREFIX)) {
    const entryId = qualifiedId.slice(ENTRY_PREFIX.length);
    return !state.openaiEntries.some((entry) => entry.entryId === entryId && entry.enabled);
  }
  return !state.providers[qualifiedId as FixedProviderId]?.enabled;
}

useProviderStore.subscribe((state, previous) => {
  if (state.providers === previous.providers && state.openaiEntries === previous.openaiEntries) return;
  notifyProviderConfigChanged();
  const off = switchedOffIds(previous, state);
  if (off.length > 0) {
    queueMicrotask(() => {
      const still = off.filter(isOffNow);
      if (still.length > 0) notifyProvidersSwitchedOff(still);
    });
  }
  if (state.providers.openai !== previous.providers.openai) engineSlotChanged(previous.providers.openai, state.providers.openai);
});
watchEngineSlot(() => useProviderStore.getState().providers.openai);

// ---- key hydration at boot ---------------------------------------------------------

async function readSecret(read: () => Promise<string | null>): Promise<string> {
  const value = await read();
  return typeof value === "string" ? value : "";
}

// Reads every key from the credential store. When the very first read fails
// the store counts as unavailable and nothing changes. A key held in memory
// (from an older web storage) but missing from the store is copied there.
export async function hydrateProviderKeys(): Promise<void> {
  const found: Partial<Record<KeyAccount, string>> = {};
  let first = true;
  let heldOnly = false;
  for (const id of KEY_ACCOUNTS) {
    let value: string;
    try {
      value = await readSecret(() => secretGet(id));
    } catch {
      if (first) {
        keyStoreAvailable = false;
        if (anyKeyInMemory()) keptInMemory();
        return;
      }
      if (useProviderStore.getState().providers[id]?.apiKey) heldOnly = true;
      continue;
    } finally {
      first = false;
    }
    if (value) found[id] = value;
    else {
      const held = useProviderStore.getState().providers[id]?.apiKey;
      if (held) await secretSet(id, held).catch(() => (heldOnly = true));
    }
  }
  const foundEntries = new Map<string, string>();
  for (const entry of useProviderStore.getState().openaiEntries) {
    try {
      const value = await readSecret(() => secretParkGet(entryBackendId(entry.entryId)));
      if (value) foundEntries.set(entry.entryId, value);
      else if (entry.apiKey) await secretParkSet(entryBackendId(entry.entryId), entry.apiKey).catch(() => (heldOnly = true));
    } catch {
      if (entry.apiKey) heldOnly = true;
    }
  }
  keyStoreAvailable = true;
  const state = useProviderStore.getState();
  const providers = { ...state.providers };
  for (const id of KEY_ACCOUNTS) {
    const value = found[id];
    if (value && providers[id]) providers[id] = { ...providers[id], apiKey: value };
  }
  const openaiEntries = state.openaiEntries.map((entry) =>
    foundEntries.has(entry.entryId) ? { ...entry, apiKey: foundEntries.get(entry.entryId)! } : entry,
  );
  useProviderStore.setState({ providers, openaiEntries });
  if (heldOnly) keptInMemory();
}

// The boot sequence reads the keys before the first render.
setProviderKeyHydration(hydrateProviderKeys);

function anyKeyInMemory(): boolean {
  return hasAnyKey(useProviderStore.getState());
}

export function resetProviderStoreForTests(): void {
  keyStoreAvailable = null;
  useProviderStore.setState({ ...initialState() });
}

// ---- look-ups and predicates ---------------------------------------------------------

// The record a qualified provider id names ("openai:<entry id>" for entries).
export function getProviderConfig(qualifiedId: string): AnyProviderConfig {
  const state = useProviderStore.getState();
  if (qualifiedId.startsWith(ENTRY_PREFIX)) {
    const entryId = qualifiedId.slice(ENTRY_PREFIX.length);
    const entry = state.openaiEntries.find((candidate) => candidate.entryId === entryId);
    if (entry) return entry;
  } else {
    const config = state.providers[qualifiedId as FixedProviderId];
    if (config && (FIXED_PROVIDER_IDS as readonly string[]).includes(qualifiedId)) return config;
  }
  throw new Error(providerNotConfiguredText(qualifiedId));
}

export function entryIdOf(config: AnyProviderConfig): string | undefined {
  return "entryId" in config ? config.entryId : undefined;
}

export function qualifiedIdOf(config: AnyProviderConfig): string {
  const entryId = entryIdOf(config);
  return entryId ? ENTRY_PREFIX + entryId : config.id;
}

// The chat client cache key of a configuration.
export function clientCacheKey(config: AnyProviderConfig): string {
  return [config.id, entryIdOf(config) ?? "", config.baseUrl, (config.apiKey ?? "").slice(0, 8)].join(":");
}

export function isSwitchedOffByUser(config: { enabled: boolean; disabledByUser?: boolean } | undefined): boolean {
  return Boolean(config && !config.enabled && config.disabledByUser);
}

// Ids of providers that are enabled or that the user switched off.
export function enabledOrSwitchedOffIds(state: PersistedProviders = useProviderStore.getState()): string[] {
  const ids: string[] = [];
  for (const id of FIXED_PROVIDER_IDS) {
    const config = state.providers[id];
    if (config && (config.enabled || isSwitchedOffByUser(config))) ids.push(id);
  }
  for (const entry of state.openaiEntries) {
    if (entry.enabled || isSwitchedOffByUser(entry)) ids.push(ENTRY_PREFIX + entry.entryId);
  }
  return ids;
}

// Whether no provider of a lane is enabled: the cloud lane is "re-durer"
// alone, the local lane every other provider and entry.
export function laneHasNoEnabledProvider(lane: "local" | "cloud", state: PersistedProviders = useProviderStore.getState()): boolean {
  if (lane === "cloud") return !state.providers["re-durer"]?.enabled;
  const fixed = FIXED_PROVIDER_IDS.filter((id) => id !== "re-durer").some((id) => state.providers[id]?.enabled);
  return !fixed && !state.openaiEntries.some((entry) => entry.enabled);
}

export { isEngineName };

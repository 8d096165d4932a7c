// The providers' public surface: the provider store and its records, model
// keys, presets, local server detection and what servers tell about models.
export * from "./provider_types";
export {
  useProviderStore,
  hydrateProviderKeys,
  getProviderConfig,
  clientCacheKey,
  entryIdOf,
  qualifiedIdOf,
  isSwitchedOffByUser,
  enabledOrSwitchedOffIds,
  laneHasNoEnabledProvider,
  mergeProviderState,
  migrateProviderState,
  persistedProviders,
  entryBackendId,
  PROVIDERS_KEY,
  PROVIDERS_VERSION,
  KEY_ACCOUNTS,
  type ProviderState,
  type PersistedProviders,
  type NewEntry,
} from "./provider_store";
export {
  ENTRY_ID_PATTERN,
  ENTRY_PREFIX,
  isValidEntryId,
  parseModelKey,
  providerOfKey,
  entryIdOfKey,
  modelIdOfKey,
  providerIdOfKey,
  qualifiedProviderId,
  composeModelKey,
  providerNotConfiguredText,
  isEngineName,
  type ParsedModelKey,
} from "./model_keys";
export { makeEntryId, sanitizeOpenAIEntries } from "./entries";
export {
  PROVIDER_PRESETS,
  defaultProviders,
  ENGINE_BASE_URL,
  OLLAMA_DEFAULT_BASE_URL,
  ANTHROPIC_BASE_URL,
  CLOUD_INFERENCE_BASE_URL,
} from "./presets";
export {
  onProviderConfigChanged,
  onProvidersSwitchedOff,
  onEngineDisplaced,
  onEngineRegained,
  onKeyStorageNotice,
  KEY_IN_MEMORY_NOTICE,
} from "./hooks";
export { ENGINE_RELEASE_DELAY_MS } from "./engine_release";
export { isSameServer, takeSlot, displacedServer, swapBack, returnToDisplaced, forgetDisplaced, type SlotServer } from "./slot_handover";
export { detectLocalServers, type DetectedServer } from "./local_detection";
export { getServerFacts, serverRoot, clearProbeCaches, FACTS_TTL_MS, PROBE_TIMEOUT_MS, type ServerFacts } from "./server_facts";
export {
  probeWindow,
  getContextWindow,
  loadedContextLength,
  rememberListedWindow,
  windowFieldsOf,
  windowByName,
  userWindowFor,
  isLanBackend,
  isTrustworthyWindow,
  contextSourceLabel,
  CONTEXT_SOURCE_LABELS,
  KNOWN_CONTEXT_WINDOWS,
  type ContextWindowInfo,
  type ServerTarget,
  type WindowSource,
  type ProbedWindow,
} from "./context_window";
export { modelSupportsTools } from "./tool_support";
export { localEffortKind, effortKindFromFacts, effortLevelsFor, type EffortLevels } from "./effort_kind";
export { parseExtraModelIds, extraModelIdsFor, extraModelIdsKey, MAX_EXTRA_MODEL_IDS } from "./extra_ids";
export { ensureProxyAllowsHost } from "../bridge/backend";
export { providerPlacement, type Placement } from "./placement";
export { parkedKeyId, parkKey, takeParkedKey, dropParkedKey } from "./parked_keys";

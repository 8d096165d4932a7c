// The local OpenAI-compatible API from the interface's side: its store, the
// port and origin rules and how its usage is written.
export {
  useLocalApiStore,
  hydrateLocalApiToken,
  resetLocalApiStoreForTests,
  LOCAL_API_STORE_KEY,
  LOCAL_API_TOKEN_ACCOUNT,
  type LocalApiState,
  type PersistedLocalApi,
} from "./store";
export { DEFAULT_LOCAL_API_PORT, portProblem, startProblem, TOKEN_MISSING_TEXT } from "./port_rules";
export { originsSummary, parseOrigins } from "./origins";
export { agoText, baseUrlFor, curlExample, formatCount, readUsage, withoutCountsText, type LocalApiUsage } from "./usage_text";

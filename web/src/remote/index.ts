// Remote Access from the interface's side: the store that drives the phone
// server, its texts and records, and the phone page's title sync.
export {
  useRemoteStore,
  resetRemoteStoreForTests,
  REMOTE_CHAT_ID,
  REMOTE_DEFAULT_PORT,
  PASSCODE_LIFETIME_SECONDS,
  type RemoteState,
} from "./remote_store";
export * from "./texts";
export { noPermissions, normalizePermissions, type RemoteDevice, type RemotePermissions, type RemoteServerArgs } from "./types";
export { buildServerArgs, serverBackendFor } from "./server_args";
export { DEFAULT_REMOTE_PAGE_TITLE, MAX_REMOTE_PAGE_TITLE, startRemotePageTitleSync } from "./page_title";

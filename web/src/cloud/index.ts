// The cloud account client: session, authorised requests, jobs, characters
// and the cloud chat allowance.
export * from "./errors";
export * from "./allowance";
export {
  getSessionToken,
  signInWithBrowser,
  signOutOfCloud,
  cleanSignInText,
  cloudAuthClient,
  SIGN_IN_TIMEOUT_SECS,
} from "./session";
export type { CloudSession, CloudSessionUser } from "./auth_client";
export { SESSION_STORAGE_KEY, SIGNED_OUT_MARKER, SESSION_REMOVE_FAILED_TEXT } from "./session_storage";
export * from "./cloud_fetch";
export * from "./jobs";
export * from "./characters";

// The cloud session of this page: one hosted-database auth client, the token
// for cloud calls, and the browser sign-in through the backend's loopback
// listener.
import { oauthStart, oauthWait } from "../bridge/backend";
import { shellApi } from "../bridge/shell";
import { HOSTED_DB_PUBLISHABLE_KEY, HOSTED_DB_URL } from "../site/site_config";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { HostedAuthClient, type CloudSession } from "./auth_client";
import { SESSION_UNREACHABLE_TEXT, errorMessage } from "./errors";
import { CredentialSessionStorage, SESSION_STORAGE_KEY } from "./session_storage";

export const SIGN_IN_TIMEOUT_SECS = 300;
export const SIGN_IN_CANCELLED_TEXT = "Sign-in cancelled.";
export const SIGN_IN_NO_URL_TEXT = "OAuth start failed, no provider URL";
export const SIGN_IN_BROWSER_CANCELLED_TEXT = "Sign-in was cancelled in the browser.";
export const SIGN_IN_PAGE_REPORTED = "The sign-in page reported: ";

let client: HostedAuthClient | null = null;

function createClient(): HostedAuthClient {
  const created = new HostedAuthClient({
    baseUrl: () => HOSTED_DB_URL.replace(/\/+$/, ""),
    publishableKey: () => HOSTED_DB_PUBLISHABLE_KEY,
    storage: new CredentialSessionStorage(),
    storageKey: SESSION_STORAGE_KEY,
  });
  created.onAuthStateChange((event, session) => {
    const account = useCloudAccountStore.getState();
    if (event === "SIGNED_OUT") account.setSignedOut();
    else if (event === "SIGNED_IN" && session) account.setSignedIn({ id: session.user.id, email: session.user.email ?? "" });
  });
  return created;
}

/** The page's auth client (made on first use). */
export function cloudAuthClient(): HostedAuthClient {
  client ??= createClient();
  return client;
}

/** Starts over with a fresh client (and a fresh memory-only session store). */
export function resetCloudSessionForTests(): void {
  client = null;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("Aborted", "AbortError");
}

function raceAbort<T>(work: Promise<T>, signal: AbortSignal | undefined, onAbort: () => unknown): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(onAbort());
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject(onAbort());
    signal.addEventListener("abort", abort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", abort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener("abort", abort);
        reject(error);
      },
    );
  });
}

/**
 * The access token of the current cloud session, or null when signed out.
 * Fails when there is no session because the auth client could not reach its server.
 */
export async function getSessionToken(signal?: AbortSignal): Promise<string | null> {
  const result = await raceAbort(cloudAuthClient().getSession(), signal, () => abortReason(signal!));
  if (result.data) return result.data.access_token;
  if (result.error) throw new Error(SESSION_UNREACHABLE_TEXT, { cause: result.error });
  return null;
}

/** Signs out of the cloud; fails only when the saved session could not be removed. */
export async function signOutOfCloud(): Promise<void> {
  await cloudAuthClient().signOut();
}

/** Control characters to spaces, quotes removed, white space collapsed, at most 200 characters. */
export function cleanSignInText(text: string): string {
  return text
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, " ")
    .replace(/["'\u2018\u2019\u201a\u201b\u201c\u201d\u201e\u201f\u2032\u2033]/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 200);
}

function callbackQuery(answer: unknown): URLSearchParams {
  let text = typeof answer === "string" ? answer : "";
  const mark = text.indexOf("?");
  if (mark >= 0) text = text.slice(mark + 1);
  const hash = text.indexOf("#");
  if (hash >= 0) text = text.slice(0, hash);
  return new URLSearchParams(text);
}

function portOf(answer: unknown): number {
  const value = answer && typeof answer === "object" ? (answer as { port?: unknown }).port : answer;
  const port = typeof value === "string" ? Number(value) : value;
  if (typeof port !== "number" || !Number.isInteger(port) || port <= 0 || port > 65535) {
    throw new Error("The sign-in listener did not name a port.");
  }
  return port;
}

async function openSignInPage(url: string): Promise<void> {
  let protocol = "";
  try {
    protocol = new URL(url).protocol;
  } catch {
    // not an address
  }
  if (protocol !== "https:" && protocol !== "http:") throw new Error("The sign-in address is not a web address.");
  const shell = shellApi();
  if (!shell) throw new Error("Signing in through the browser needs the desktop app.");
  await shell.openUrl(url);
}

/** Signs in through the system browser and the backend's loopback listener. */
export async function signInWithBrowser(provider: string, signal?: AbortSignal): Promise<CloudSession> {
  const cancelled = () => new Error(SIGN_IN_CANCELLED_TEXT);
  if (signal?.aborted) throw cancelled();
  const port = portOf(await raceAbort(oauthStart(), signal, cancelled));
  const auth = cloudAuthClient();
  const signInUrl = await auth.getSignInUrl(provider, `http://127.0.0.1:${port}/callback`);
  if (signInUrl.error) throw new Error(signInUrl.error.message || SIGN_IN_NO_URL_TEXT);
  if (!signInUrl.data) throw new Error(SIGN_IN_NO_URL_TEXT);
  await openSignInPage(signInUrl.data);
  const answer = await raceAbort(oauthWait(port, SIGN_IN_TIMEOUT_SECS), signal, cancelled);
  const query = callbackQuery(answer);
  const code = query.get("code");
  if (code) {
    const exchanged = await auth.exchangeCodeForSession(code);
    if (exchanged.error) throw new Error(exchanged.error.message);
    return exchanged.data;
  }
  const reported = cleanSignInText(query.get("error_description") || query.get("error") || "");
  if (reported) throw new Error(`${SIGN_IN_PAGE_REPORTED}"${reported}"`);
  throw new Error(SIGN_IN_BROWSER_CANCELLED_TEXT);
}


/** The current cloud session (refreshed when about to run out), or null; fails when the auth server could not be reached. */
export async function currentCloudSession(): Promise<CloudSession | null> {
  const result = await cloudAuthClient().getSession();
  if (result.error) throw new Error(SESSION_UNREACHABLE_TEXT, { cause: result.error });
  return result.data;
}

/** The id of the user the auth server says owns this token; fails when it will not say. */
export async function verifiedTokenUser(accessToken: string, signal?: AbortSignal): Promise<string> {
  const result = await cloudAuthClient().getUser(accessToken, signal);
  if (result.error) throw result.error;
  return result.data.id;
}

/** The rows of the older per-account copy (table "client_sync") that belong to `owner`. */
export async function readClientSyncRows(owner: string, accessToken: string, signal?: AbortSignal): Promise<unknown[]> {
  const result = await cloudAuthClient().selectRows(accessToken, "client_sync", "user_id, memories", "user_id", owner, signal);
  if (result.error) throw result.error;
  return result.data;
}

/** Sign-in changes of the cloud session (signed in, signed out, token refreshed). */
export function onCloudSessionChange(listener: (session: CloudSession | null) => void): () => void {
  return cloudAuthClient().onAuthStateChange((_event, session) => listener(session));
}

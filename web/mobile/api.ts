// The page's calls to the server that served it: relative paths, the
// session token in every call but pairing, and the token refresh the server
// may hand back with any answer.
import { KEYS, readKey, removeKey, writeKey } from "./store";

let token = readKey(KEYS.token) ?? "";

export const currentToken = (): string => token;

// A refreshed token in an answer replaces the one in memory and in storage.
export function absorbRefresh(response: Response): void {
  const fresh = response.headers.get("x-kh-refreshed-token");
  if (fresh) {
    token = fresh;
    writeKey(KEYS.token, fresh);
  }
}

export function isRevoked(response: Response): boolean {
  return response.status === 409 && response.headers.get("x-kh-remote-memory-revoked") === "1";
}

export function reloadPage(): void {
  location.reload();
}

// Back to pairing: the typed text survives as a draft.
export function clearAuthAndReload(): void {
  const input = document.getElementById("kh-input") as HTMLTextAreaElement | null;
  if (input && input.value.trim()) writeKey(KEYS.draft, input.value);
  removeKey(KEYS.token);
  reloadPage();
}

export async function authed(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set("Authorization", "Bearer " + token);
  if (init.body !== undefined) headers.set("Content-Type", "application/json");
  const response = await fetch(path, { ...init, headers });
  absorbRefresh(response);
  return response;
}

export function postJson(path: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  return authed(path, { method: "POST", body: JSON.stringify(body), signal });
}

export async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const value = (await response.json()) as unknown;
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// The browser host's per-launch secret, for its routes ("/local-api/…" and
// "/ollama-search"). The host prints its address with the secret in the
// fragment ("#secret=…"), which no browser sends to a server; the page moves it into sessionStorage, which only
// this scheme, host and port can read and which survives reloads of the tab,
// and takes it out of the address bar. The shell script does the same for its
// WebSocket before this module runs; both use one storage key.
export const SECRET_STORAGE_KEY = "kh-browser-secret";
export const SECRET_HEADER = "X-Velto-Secret";

// Moves a secret in the address's fragment into sessionStorage and drops it
// from the address (other fragment members stay).
export function adoptBrowserSecret(): void {
  if (typeof window === "undefined") return;
  const hash = window.location.hash.replace(/^#/, "");
  if (!hash) return;
  const params = new URLSearchParams(hash);
  const secret = params.get("secret");
  if (!secret) return;
  try {
    window.sessionStorage.setItem(SECRET_STORAGE_KEY, secret);
  } catch {
    // storage refused: the routes answer 403 and say so
  }
  params.delete("secret");
  const rest = params.toString();
  const { pathname, search } = window.location;
  window.history.replaceState(window.history.state, "", pathname + search + (rest ? "#" + rest : ""));
}

export function browserSecret(): string | null {
  if (typeof window === "undefined") return null;
  try {
    return window.sessionStorage.getItem(SECRET_STORAGE_KEY);
  } catch {
    return null;
  }
}

// The headers every route request carries.
export function routeHeaders(): Record<string, string> {
  const headers: Record<string, string> = { "x-velto-ai": "true" };
  const secret = browserSecret();
  if (secret) headers[SECRET_HEADER] = secret;
  return headers;
}

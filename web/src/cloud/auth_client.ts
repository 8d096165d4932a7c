// A small client of the hosted database's auth service that keeps the cloud
// session: PKCE sign-in (the page never takes a session from its own
// address), code exchange, and a token that refreshes itself shortly before
// it runs out. Paths on the auth server:
//   GET  <base>/auth/v1/authorize?provider&redirect_to&code_challenge&code_challenge_method=s256
//   POST <base>/auth/v1/token?grant_type=pkce           {auth_code, code_verifier}
//   POST <base>/auth/v1/token?grant_type=refresh_token  {refresh_token}
//   GET  <base>/auth/v1/user                            the token's user, checked by the server
//   GET  <base>/rest/v1/<table>?select=<columns>&<column>=eq.<value>   rows the token may read
import { errorMessage } from "./errors";
import type { SessionStorageAdapter } from "./session_storage";

export interface CloudSessionUser {
  id: string;
  email: string;
  [field: string]: unknown;
}

export interface CloudSession {
  access_token: string;
  refresh_token: string;
  /** Seconds since the epoch. */
  expires_at: number;
  token_type: string;
  user: CloudSessionUser;
}

export type AuthResult<T> = { data: T; error: null } | { data: null; error: Error };
export type AuthEvent = "SIGNED_IN" | "SIGNED_OUT" | "TOKEN_REFRESHED";

export interface AuthClientOptions {
  baseUrl: () => string;
  publishableKey: () => string;
  storage: SessionStorageAdapter;
  storageKey: string;
  /** Refresh this long before the token runs out (default 60 s). */
  refreshMarginMs?: number;
  now?: () => number;
}

class AuthServerError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "AuthServerError";
  }
}

function base64Url(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function makeCodeVerifier(): string {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return base64Url(bytes);
}

export async function codeChallengeFor(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

function parseSession(text: string | null): CloudSession | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<CloudSession>;
    if (
      value &&
      typeof value.access_token === "string" &&
      typeof value.refresh_token === "string" &&
      typeof value.expires_at === "number" &&
      value.user &&
      typeof value.user.id === "string"
    ) {
      return value as CloudSession;
    }
  } catch {
    // unreadable: treated as no session
  }
  return null;
}

export class HostedAuthClient {
  private session: CloudSession | null = null;
  private loaded = false;
  private loading: Promise<void> | null = null;
  private refreshing: Promise<AuthResult<CloudSession | null>> | null = null;
  private readonly listeners = new Set<(event: AuthEvent, session: CloudSession | null) => void>();
  private readonly margin: number;
  private readonly now: () => number;

  constructor(private readonly options: AuthClientOptions) {
    this.margin = options.refreshMarginMs ?? 60_000;
    this.now = options.now ?? (() => Date.now());
  }

  private get verifierKey(): string {
    return `${this.options.storageKey}-code-verifier`;
  }

  onAuthStateChange(listener: (event: AuthEvent, session: CloudSession | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(event: AuthEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(event, this.session);
      } catch {
        // a listener's fault is its own
      }
    }
  }

  private async load(): Promise<void> {
    if (this.loaded) return;
    this.loading ??= this.options.storage
      .getItem(this.options.storageKey)
      .then((text) => {
        this.session = parseSession(text);
      })
      .catch(() => {
        this.session = null;
      })
      .finally(() => {
        this.loaded = true;
        this.loading = null;
      });
    await this.loading;
  }

  /** The current session, refreshed first when it runs out within the margin. */
  async getSession(): Promise<AuthResult<CloudSession | null>> {
    await this.load();
    const session = this.session;
    if (!session) return { data: null, error: null };
    if (session.expires_at * 1000 - this.now() > this.margin) return { data: session, error: null };
    const refreshed = await this.refresh();
    if (refreshed.error && session.expires_at * 1000 > this.now() && this.session === session) {
      // The refresh failed but the token still holds for a little while.
      return { data: session, error: null };
    }
    return refreshed;
  }

  private refresh(): Promise<AuthResult<CloudSession | null>> {
    const session = this.session;
    if (!session) return Promise.resolve({ data: null, error: null });
    this.refreshing ??= (async (): Promise<AuthResult<CloudSession | null>> => {
      try {
        const fresh = await this.tokenRequest("refresh_token", { refresh_token: session.refresh_token });
        await this.keep(fresh, "TOKEN_REFRESHED");
        return { data: fresh, error: null };
      } catch (error) {
        if (error instanceof AuthServerError && error.status >= 400 && error.status < 500) {
          // The server no longer knows this session: the user is signed out.
          await this.drop().catch(() => undefined);
          return { data: null, error: null };
        }
        return { data: null, error: error instanceof Error ? error : new Error(errorMessage(error)) };
      } finally {
        this.refreshing = null;
      }
    })();
    return this.refreshing;
  }

  /** The provider's sign-in address; the page itself is never redirected. */
  async getSignInUrl(provider: string, redirectTo: string): Promise<AuthResult<string>> {
    try {
      const verifier = makeCodeVerifier();
      await this.options.storage.setItem(this.verifierKey, verifier);
      const query = new URLSearchParams({
        provider,
        redirect_to: redirectTo,
        code_challenge: await codeChallengeFor(verifier),
        code_challenge_method: "s256",
      });
      return { data: `${this.options.baseUrl()}/auth/v1/authorize?${query}`, error: null };
    } catch (error) {
      return { data: null, error: error instanceof Error ? error : new Error(errorMessage(error)) };
    }
  }

  async exchangeCodeForSession(code: string): Promise<AuthResult<CloudSession>> {
    try {
      const verifier = await this.options.storage.getItem(this.verifierKey);
      if (!verifier) throw new Error("The sign-in could not be completed: no sign-in was started here.");
      const session = await this.tokenRequest("pkce", { auth_code: code, code_verifier: verifier });
      await this.options.storage.removeItem(this.verifierKey).catch(() => undefined);
      this.loaded = true;
      await this.keep(session, "SIGNED_IN");
      return { data: session, error: null };
    } catch (error) {
      return { data: null, error: error instanceof Error ? error : new Error(errorMessage(error)) };
    }
  }

  /** Forgets the session; fails when the saved copy could not be removed. */
  async signOut(): Promise<void> {
    await this.load();
    await this.drop();
  }

  /** The user the auth server says this access token belongs to. */
  async getUser(accessToken: string, signal?: AbortSignal): Promise<AuthResult<CloudSessionUser>> {
    try {
      const response = await fetch(`${this.options.baseUrl()}/auth/v1/user`, {
        headers: this.bearerHeaders(accessToken),
        credentials: "omit",
        redirect: "error",
        signal,
      });
      const value = (await response.json().catch(() => null)) as Partial<CloudSessionUser> | null;
      if (!response.ok) throw new AuthServerError(`The sign-in server refused the token (${response.status}).`, response.status);
      if (!value || typeof value.id !== "string") throw new AuthServerError("The sign-in server sent an unreadable user.", response.status);
      return { data: value as CloudSessionUser, error: null };
    } catch (error) {
      return { data: null, error: error instanceof Error ? error : new Error(errorMessage(error)) };
    }
  }

  /** Rows of `table` whose `column` equals `value`, with the given columns, read as this token's user. */
  async selectRows(
    accessToken: string,
    table: string,
    columns: string,
    column: string,
    value: string,
    signal?: AbortSignal,
  ): Promise<AuthResult<unknown[]>> {
    try {
      const query = new URLSearchParams({ select: columns, [column]: `eq.${value}` });
      const response = await fetch(`${this.options.baseUrl()}/rest/v1/${encodeURIComponent(table)}?${query}`, {
        headers: { ...this.bearerHeaders(accessToken), accept: "application/json" },
        credentials: "omit",
        redirect: "error",
        signal,
      });
      if (!response.ok) {
        await response.body?.cancel().catch(() => undefined);
        throw new AuthServerError(`The hosted database refused the read (${response.status}).`, response.status);
      }
      const rows: unknown = await response.json();
      if (!Array.isArray(rows)) throw new AuthServerError("The hosted database sent an unreadable answer.", response.status);
      return { data: rows, error: null };
    } catch (error) {
      return { data: null, error: error instanceof Error ? error : new Error(errorMessage(error)) };
    }
  }

  private bearerHeaders(accessToken: string): Record<string, string> {
    return { apikey: this.options.publishableKey(), authorization: `Bearer ${accessToken}` };
  }

  private async keep(session: CloudSession, event: AuthEvent): Promise<void> {
    this.session = session;
    await this.options.storage.setItem(this.options.storageKey, JSON.stringify(session));
    this.notify(event);
  }

  private async drop(): Promise<void> {
    const had = this.session !== null;
    this.session = null;
    try {
      await this.options.storage.removeItem(this.options.storageKey);
    } finally {
      if (had) this.notify("SIGNED_OUT");
    }
  }

  private async tokenRequest(grantType: string, body: Record<string, string>): Promise<CloudSession> {
    const response = await fetch(`${this.options.baseUrl()}/auth/v1/token?grant_type=${grantType}`, {
      method: "POST",
      headers: { "content-type": "application/json", apikey: this.options.publishableKey() },
      body: JSON.stringify(body),
    });
    const text = await response.text();
    let parsed: Record<string, unknown> = {};
    try {
      parsed = text.trim() ? (JSON.parse(text) as Record<string, unknown>) : {};
    } catch {
      // not JSON
    }
    if (!response.ok) {
      const message = [parsed.error_description, parsed.msg, parsed.message, parsed.error].find(
        (m): m is string => typeof m === "string" && m.trim() !== "",
      );
      throw new AuthServerError(message ?? `The sign-in server refused the request (${response.status}).`, response.status);
    }
    const session = parseSession(
      JSON.stringify({
        ...parsed,
        expires_at:
          typeof parsed.expires_at === "number"
            ? parsed.expires_at
            : Math.floor(this.now() / 1000) + (typeof parsed.expires_in === "number" ? parsed.expires_in : 3600),
      }),
    );
    if (!session) throw new AuthServerError("The sign-in server sent an unreadable session.", response.status);
    return session;
  }
}

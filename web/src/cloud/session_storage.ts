// Where the cloud session lives: the system credential store under accounts
// named after the storage key ("re-durer-session…"), and this page's memory.
// The session is never written to web storage: when the credential store
// fails in any way it counts as unavailable for the rest of the page's life
// and the session lasts only as long as the page.
import { secretDelete, secretGet, secretSet } from "../bridge/backend";
import { errorMessage } from "./errors";

export const SESSION_STORAGE_KEY = "re-durer-session";
export const SIGNED_OUT_MARKER = "__kh_signed_out__";
export const SESSION_REMOVE_FAILED_TEXT = "Signed out, but the saved session could not be removed from the keychain.";

export interface SessionStorageAdapter {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export interface CredentialCalls {
  get(account: string): Promise<string | null | undefined>;
  set(account: string, value: string): Promise<unknown>;
  remove(account: string): Promise<unknown>;
}

const bridgeCredentials: CredentialCalls = {
  get: (account) => secretGet(account),
  set: (account, value) => secretSet(account, value),
  remove: (account) => secretDelete(account),
};

// Failures that say the store is absent rather than that one operation failed.
function saysUnavailable(error: unknown): boolean {
  const text = errorMessage(error).toLowerCase();
  return (
    text.includes("keychain unavailable") ||
    text.includes("keychain unsupported") ||
    text.includes("not available in this version") ||
    /command \S+ not found/.test(text)
  );
}

export class CredentialSessionStorage implements SessionStorageAdapter {
  private readonly memory = new Map<string, string>();
  private storeUnavailable = false;

  constructor(private readonly credentials: CredentialCalls = bridgeCredentials) {}

  /** True once the credential store failed; the session then lives in memory only. */
  get memoryOnly(): boolean {
    return this.storeUnavailable;
  }

  private usesStore(key: string): boolean {
    return key.startsWith(SESSION_STORAGE_KEY) && !this.storeUnavailable;
  }

  async getItem(key: string): Promise<string | null> {
    if (this.usesStore(key)) {
      try {
        const stored = await this.credentials.get(key);
        const value = typeof stored === "string" && stored !== "" && stored !== SIGNED_OUT_MARKER ? stored : null;
        // The store is the truth while it works (another window may have signed out).
        if (value === null) this.memory.delete(key);
        else this.memory.set(key, value);
        return value;
      } catch {
        this.storeUnavailable = true;
      }
    }
    const value = this.memory.get(key) ?? null;
    return value === SIGNED_OUT_MARKER ? null : value;
  }

  async setItem(key: string, value: string): Promise<void> {
    this.memory.set(key, value);
    if (!this.usesStore(key)) return;
    try {
      await this.credentials.set(key, value);
    } catch {
      this.storeUnavailable = true;
    }
  }

  async removeItem(key: string): Promise<void> {
    this.memory.delete(key);
    if (!this.usesStore(key)) return;
    try {
      await this.credentials.remove(key);
    } catch (error) {
      if (saysUnavailable(error)) {
        this.storeUnavailable = true;
        return;
      }
      // The entry is still there: mark it so that no later start reads it as a session.
      try {
        await this.credentials.set(key, SIGNED_OUT_MARKER);
      } catch {
        // nothing more to try
      }
      throw new Error(SESSION_REMOVE_FAILED_TEXT);
    }
  }
}

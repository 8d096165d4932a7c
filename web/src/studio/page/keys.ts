// The users' service keys: checked when typed, kept in the system credential
// store through the App's bridge, or in memory for the page's life when that
// store is out of reach.
import { SERVICES, type ServiceId } from "./services";

export const LEGACY_KEYS_STORAGE = "velto-studio-keys";
export const KEY_MAX_LENGTH = 400;
export const MEMORY_ONLY_NOTE = "The system keychain is not available here, so this key is kept only until the Studio closes.";

export interface KeyBridge {
  get(service: string): Promise<string | null>;
  set(service: string, value: string): Promise<void>;
  remove(service: string): Promise<void>;
}

/** The reason a typed key is refused, or null when it may be saved. */
export function keyProblem(service: ServiceId, typed: string, saved: string | null): string | null {
  if (!typed || typed === saved) return "Paste the key first.";
  if (/\s/.test(typed) || typed.length > KEY_MAX_LENGTH) return "That does not look like a key.";
  if (service === "hi3d" && !typed.includes(":")) return "Hi3D needs clientID:clientSecret, joined by a colon.";
  return null;
}

export class KeyStore {
  private readonly keys = new Map<ServiceId, string>();
  private memoryOnly = false;

  constructor(private readonly bridge: KeyBridge | null, private readonly storage: Storage | null) {}

  /** True when keys live only in memory (no bridge, or the credential store failed). */
  get inMemoryOnly(): boolean {
    return this.memoryOnly || !this.bridge;
  }

  get(service: ServiceId): string | null {
    return this.keys.get(service) ?? null;
  }

  /** Reads the saved keys and moves an older plain-text entry into the credential store. */
  async load(): Promise<void> {
    if (this.bridge) {
      for (const { id } of SERVICES) {
        try {
          const value = await this.bridge.get(id);
          if (value) this.keys.set(id, value);
        } catch {
          this.memoryOnly = true;
        }
      }
    }
    await this.moveLegacyEntry();
  }

  private async moveLegacyEntry(): Promise<void> {
    const raw = this.storage?.getItem(LEGACY_KEYS_STORAGE);
    if (raw == null) return;
    let legacy: Record<string, unknown> = {};
    try {
      const parsed: unknown = JSON.parse(raw);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) legacy = parsed as Record<string, unknown>;
    } catch {
      // Unreadable: nothing to move.
    }
    let moved = true;
    for (const { id } of SERVICES) {
      const value = legacy[id];
      if (typeof value !== "string" || !value) continue;
      if (!this.keys.has(id)) this.keys.set(id, value);
      if (!this.bridge) {
        moved = false;
        continue;
      }
      try {
        await this.bridge.set(id, value);
      } catch {
        moved = false;
      }
    }
    // Kept only when a key could not reach the store, so nothing is lost.
    if (moved) this.storage?.removeItem(LEGACY_KEYS_STORAGE);
  }

  /** Saves a checked key; answers the text for the key box. */
  async save(service: ServiceId, value: string): Promise<string> {
    this.keys.set(service, value);
    if (!this.bridge) return `Saved on this device. ${MEMORY_ONLY_NOTE}`;
    try {
      await this.bridge.set(service, value);
      return "Saved on this device.";
    } catch {
      this.memoryOnly = true;
      return `Saved on this device. ${MEMORY_ONLY_NOTE}`;
    }
  }

  async remove(service: ServiceId): Promise<string> {
    this.keys.delete(service);
    if (this.bridge) await this.bridge.remove(service).catch(() => {});
    return "Key removed.";
  }
}

/** The App's credential calls lent to this frame, or null outside the App or across origins. */
export function parentKeyBridge(win: Window = window): KeyBridge | null {
  try {
    if (win.parent === win) return null;
    const bridge = (win.parent as unknown as Record<string, unknown>).__veltoStudioKeys as KeyBridge | undefined;
    return bridge && typeof bridge.get === "function" ? bridge : null;
  } catch {
    return null;
  }
}

// The Studio frame keeps the users' service keys in the system credential
// store. Only the App's top frame holds the backend bridge, so the Studio view
// lends the frame (same origin) these three calls, limited to the Studio's
// own accounts.
import { secretDelete, secretGet, secretSet } from "../bridge/backend";

export const STUDIO_KEY_SERVICES = ["krea", "openai", "meshy", "brave", "hi3d"] as const;
export type StudioKeyService = (typeof STUDIO_KEY_SERVICES)[number];

/** The name under which the frame finds the calls on its parent window. */
export const STUDIO_KEY_BRIDGE = "__veltoStudioKeys";

export interface StudioKeyBridge {
  get(service: string): Promise<string | null>;
  set(service: string, value: string): Promise<void>;
  remove(service: string): Promise<void>;
}

export function studioAccount(service: string): string {
  if (!(STUDIO_KEY_SERVICES as readonly string[]).includes(service)) {
    throw new Error(`There is no Studio key for "${service}".`);
  }
  return `studio-${service}`;
}

export const studioKeyBridge: StudioKeyBridge = {
  async get(service) {
    const value = await secretGet(studioAccount(service));
    return typeof value === "string" && value ? value : null;
  },
  async set(service, value) {
    await secretSet(studioAccount(service), value);
  },
  async remove(service) {
    await secretDelete(studioAccount(service));
  },
};

type BridgeHost = Window & { [STUDIO_KEY_BRIDGE]?: StudioKeyBridge };

/** Lends the calls to frames of this window; the returned function takes them back. */
export function lendStudioKeyBridge(host: Window = window): () => void {
  const target = host as BridgeHost;
  target[STUDIO_KEY_BRIDGE] = studioKeyBridge;
  return () => {
    if (target[STUDIO_KEY_BRIDGE] === studioKeyBridge) delete target[STUDIO_KEY_BRIDGE];
  };
}

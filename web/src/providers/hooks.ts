// Registration points other parts of the interface fill: the chat client
// cache, the picked-model check, the engine slot notices and the one-time
// note that a key lives in memory only.
import { logger } from "../bridge/logger";

type Listener<A extends unknown[]> = (...args: A) => void;

function hookList<A extends unknown[]>() {
  const listeners = new Set<Listener<A>>();
  return {
    add(listener: Listener<A>): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    call(...args: A): void {
      for (const listener of [...listeners]) {
        try {
          listener(...args);
        } catch (error) {
          logger.error("[providers] a hook failed", { error: String(error) });
        }
      }
    },
  };
}

const configChanged = hookList<[]>();
const switchedOff = hookList<[string[]]>();
const engineDisplaced = hookList<[string]>();
const engineRegained = hookList<[]>();

// Called after every configuration or key change (the client cache clears itself here).
export const onProviderConfigChanged = configChanged.add;
export const notifyProviderConfigChanged = configChanged.call;

// Ids (entries as "openai:<entry id>") of providers that were switched off.
export const onProvidersSwitchedOff = switchedOff.add;
export const notifyProvidersSwitchedOff = switchedOff.call;

// The built-in engine lost the openai slot to the server of the given name.
export const onEngineDisplaced = engineDisplaced.add;
export const notifyEngineDisplaced = engineDisplaced.call;

// The built-in engine got the slot back after it had been released.
export const onEngineRegained = engineRegained.add;
export const notifyEngineRegained = engineRegained.call;

export const KEY_IN_MEMORY_NOTICE =
  "The key could not be saved in the system keychain, so it lasts only until Velto AI closes.";

const keyListeners = new Set<(text: string) => void>();
let pendingKeyNotice: string | null = null;
let keyNoticeGiven = false;

// The user hears once per run that a key is held in memory only; a notice
// given before any listener registered reaches the first one.
export function onKeyStorageNotice(listener: (text: string) => void): () => void {
  keyListeners.add(listener);
  if (pendingKeyNotice) {
    const text = pendingKeyNotice;
    pendingKeyNotice = null;
    listener(text);
  }
  return () => keyListeners.delete(listener);
}

export function noticeKeyInMemory(): void {
  if (keyNoticeGiven) return;
  keyNoticeGiven = true;
  logger.warn("[providers] " + KEY_IN_MEMORY_NOTICE);
  if (keyListeners.size === 0) {
    pendingKeyNotice = KEY_IN_MEMORY_NOTICE;
    return;
  }
  for (const listener of [...keyListeners]) listener(KEY_IN_MEMORY_NOTICE);
}

// Whether a key was already kept in memory only this run (the notice was given).
export function keyKeptInMemory(): boolean {
  return keyNoticeGiven;
}

export function resetProviderHooksForTests(): void {
  keyNoticeGiven = false;
  pendingKeyNotice = null;
}

// The one-click setups that run now or failed, by key, outside any component,
// so a setup keeps running while the screen changes and shows its last status
// when the screen comes back.
import { useSyncExternalStore } from "react";
import { thrownText } from "../../comfy/thrown_text";
import type { BundleKind, SetupCapability, SetupEntry, SetupStatusListener } from "./types";

export const DEFAULT_SETUP_STATUS = "Installing…";

const entries = new Map<string, SetupEntry>();
const subscribers = new Set<() => void>();

export const capabilityKey = (capability: SetupCapability) => `capability:${capability}`;
export const bundleKey = (kind: BundleKind) => kind;

function changed(): void {
  for (const notify of [...subscribers]) notify();
}

function put(key: string, entry: SetupEntry): void {
  entries.set(key, entry);
  changed();
}

export function setupEntry(key: string): SetupEntry | null {
  return entries.get(key) ?? null;
}

export function subscribeSetups(listener: () => void): () => void {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

export function useSetupEntry(key: string): SetupEntry | null {
  return useSyncExternalStore(subscribeSetups, () => setupEntry(key), () => setupEntry(key));
}

/**
 * Runs a setup under its key. Nothing happens while one runs under that key.
 * A finished run leaves no entry; a failed one keeps its error until dismissed.
 */
export function startSetup(key: string, run: (onStatus: SetupStatusListener, signal: AbortSignal) => Promise<void>): Promise<void> {
  const current = entries.get(key);
  if (current?.running) return Promise.resolve();
  const controller = new AbortController();
  put(key, { status: DEFAULT_SETUP_STATUS, error: null, running: true, controller });
  const onStatus = (status: string) => {
    const entry = entries.get(key);
    if (entry?.controller === controller && entry.running) put(key, { ...entry, status });
  };
  return run(onStatus, controller.signal).then(
    () => {
      if (entries.get(key)?.controller !== controller) return;
      entries.delete(key);
      changed();
    },
    (error: unknown) => {
      const entry = entries.get(key);
      if (entry?.controller !== controller) return;
      put(key, { ...entry, running: false, error: thrownText(error) || "The setup failed." });
    },
  );
}

/** Cancels a running setup; it ends with its own cancel text. */
export function abortSetup(key: string): void {
  entries.get(key)?.controller.abort();
}

/** Forgets a failed setup. */
export function dismissSetup(key: string): void {
  const entry = entries.get(key);
  if (!entry || entry.running) return;
  entries.delete(key);
  changed();
}

export function resetSetupsForTests(): void {
  for (const entry of entries.values()) entry.controller.abort();
  entries.clear();
  changed();
}

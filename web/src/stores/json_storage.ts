// Turns a text storage into the persist middleware's envelope storage. Text
// that is not JSON, or not an envelope, counts as absent.
import type { PersistStorage, StateStorage, StorageValue } from "zustand/middleware";

export function parseEnvelope<S>(text: string | null | undefined): StorageValue<S> | null {
  if (typeof text !== "string" || !text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object" || !("state" in parsed)) return null;
    return parsed as StorageValue<S>;
  } catch {
    return null;
  }
}

export function envelopeStorage<S>(backend: StateStorage<unknown>): PersistStorage<S, unknown> {
  return {
    getItem: (name) => {
      const text = backend.getItem(name);
      if (text && typeof (text as PromiseLike<string | null>).then === "function") {
        return Promise.resolve(text as PromiseLike<string | null>).then((t) => parseEnvelope<S>(t));
      }
      return parseEnvelope<S>(text as string | null);
    },
    setItem: (name, value) => backend.setItem(name, JSON.stringify(value)),
    removeItem: (name) => backend.removeItem(name),
  };
}

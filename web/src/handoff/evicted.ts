// The record of the chat backends a render took out of graphics memory, so
// that they can be put back afterwards.

export interface EvictedLmStudio {
  id: string;
  contextLength: number | null;
}

export interface EvictedEngine {
  port: number;
  modelPath: string;
  modelBytes: number;
  /** The engine's KV slot was saved before it stopped, so it can be restored. */
  slotSaved: boolean;
}

export interface EvictedBackends {
  ollamaModel: string | null;
  lms: EvictedLmStudio | null;
  bundled: EvictedEngine | null;
}

export function emptyEvicted(): EvictedBackends {
  return { ollamaModel: null, lms: null, bundled: null };
}

export function isEmptyEvicted(record: EvictedBackends | null | undefined): boolean {
  return !record || (!record.ollamaModel && !record.lms && !record.bundled);
}

/** Field by field; a field of the newer record wins when it is set. */
export function mergeEvicted(older: EvictedBackends | null | undefined, newer: EvictedBackends | null | undefined): EvictedBackends {
  const base = older ?? emptyEvicted();
  const next = newer ?? emptyEvicted();
  return {
    ollamaModel: next.ollamaModel ?? base.ollamaModel,
    lms: next.lms ?? base.lms,
    bundled: next.bundled ?? base.bundled,
  };
}

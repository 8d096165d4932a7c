// The "Installed" list as the view sees it: the sources read when the view
// opens and again on every model-list refresh event, merged with Ollama's and
// LM Studio's models from the model inventory. The last list read is kept
// for the page, so the view shows it at once while the folders are read
// anew; a read started just before the view opens (the pointer on the
// Models button) stands rather than being repeated.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDownloadStore } from "../downloads/download_store";
import { useModels, REFRESH_EVENTS } from "../models/use_models";
import { entriesFromModelRows, type InstalledEntry } from "./installed";
import { readInstalled, REAL_SOURCES, type InstalledRead, type InstalledSources, type SourceProblem } from "./load_installed";

export interface InstalledState {
  entries: InstalledEntry[];
  problems: SourceProblem[];
  // True until every source answered once.
  loading: boolean;
  refresh: () => void;
}

type Parts = Partial<Record<keyof InstalledSources, InstalledRead>>;

function sameEntry(a: InstalledEntry, b: InstalledEntry): boolean {
  const keys = Object.keys(a) as (keyof InstalledEntry)[];
  return keys.length === Object.keys(b).length && keys.every((key) => JSON.stringify(a[key]) === JSON.stringify(b[key]));
}

// A new read with the entries that did not change kept as they were, so
// their rows are not drawn again.
export function keepUnchanged(before: InstalledRead | undefined, after: InstalledRead): InstalledRead {
  if (!before) return after;
  const old = new Map(before.entries.map((entry) => [entry.id, entry]));
  const entries = after.entries.map((entry) => {
    const kept = old.get(entry.id);
    return kept && sameEntry(kept, entry) ? kept : entry;
  });
  return { ...after, entries };
}

// One list per set of sources: the page's real one, or a test's own.
interface Shared {
  parts: Parts;
  round: number;
  // The read under way, and when the last one started.
  running: Promise<void> | null;
  startedAt: number;
  listeners: Set<() => void>;
}

const shared = new Map<InstalledSources, Shared>();

function sharedFor(sources: InstalledSources): Shared {
  let found = shared.get(sources);
  if (!found) {
    found = { parts: {}, round: 0, running: null, startedAt: -Infinity, listeners: new Set() };
    shared.set(sources, found);
  }
  return found;
}

// A read under way that started this recently stands for a view that opens
// now; a pointer passing the Models button again reads no sooner than the
// second figure after the last read started.
const JOIN_RUNNING_MS = 2_000;
const PREFETCH_AGAIN_MS = 10_000;

// Starts a read unless the last one started less than `freshMs` ago (with
// `runningOnly`, only while it is still under way); that one stands.
function startRead(sources: InstalledSources, freshMs: number, runningOnly: boolean): Promise<void> {
  const state = sharedFor(sources);
  const recent = performance.now() - state.startedAt < freshMs;
  if (recent && (state.running || !runningOnly)) return state.running ?? Promise.resolve();
  const mine = ++state.round;
  const done = readInstalled((key, part) => {
    if (state.round !== mine) return;
    state.parts = { ...state.parts, [key]: keepUnchanged(state.parts[key], part) };
    for (const listener of state.listeners) listener();
  }, sources).finally(() => {
    if (state.running === done) state.running = null;
    for (const listener of state.listeners) listener();
  });
  state.running = done;
  state.startedAt = performance.now();
  return done;
}

// Starts reading what is installed before the view opens.
export function prefetchInstalled(sources: InstalledSources = REAL_SOURCES): Promise<void> {
  return startRead(sources, PREFETCH_AGAIN_MS, false);
}

export function useInstalled(sources: InstalledSources = REAL_SOURCES): InstalledState {
  const { models, fetchModels } = useModels();
  const state = sharedFor(sources);
  const [parts, setParts] = useState<Parts>(() => state.parts);
  const [pending, setPending] = useState(true);
  const joinNext = useRef(true);

  const read = useCallback(() => {
    setPending(true);
    // The first read of a mount may join one under way; later ones (a refresh) start anew.
    const freshMs = joinNext.current ? JOIN_RUNNING_MS : 0;
    joinNext.current = false;
    void startRead(sources, freshMs, true);
  }, [sources]);

  useEffect(() => {
    const own = sharedFor(sources);
    const listener = () => {
      setParts(own.parts);
      setPending(own.running !== null);
    };
    own.listeners.add(listener);
    read();
    listener();
    for (const name of REFRESH_EVENTS) window.addEventListener(name, read);
    // A download that completes lands a file in a model folder.
    const stop = useDownloadStore.subscribe((now, before) => {
      const landed = Object.entries(now.downloads).some(([file, entry]) => entry.status === "complete" && before.downloads[file]?.status !== "complete");
      if (landed) read();
    });
    return () => {
      own.listeners.delete(listener);
      for (const name of REFRESH_EVENTS) window.removeEventListener(name, read);
      stop();
    };
  }, [read, sources]);

  const fromInventory = useMemo(() => entriesFromModelRows(models), [models]);
  const entries = useMemo(
    () => [...Object.values(parts).flatMap((part) => part?.entries ?? []), ...fromInventory],
    [parts, fromInventory],
  );
  const problems = useMemo(() => Object.values(parts).flatMap((part) => part?.problems ?? []), [parts]);
  const refresh = useCallback(() => {
    read();
    void fetchModels();
  }, [read, fetchModels]);

  return { entries, problems, loading: pending && Object.keys(parts).length === 0, refresh };
}

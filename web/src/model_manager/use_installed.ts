// The "Installed" list as the view sees it: the sources read when the view
// opens and again on every model-list refresh event, merged with Ollama's and
// LM Studio's models from the model inventory.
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

// The last list read, shown at once when the view opens again while the
// folders are read anew.
let lastParts: Parts = {};

export function useInstalled(sources: InstalledSources = REAL_SOURCES): InstalledState {
  const { models, fetchModels } = useModels();
  const [parts, setParts] = useState<Parts>(() => (sources === REAL_SOURCES ? lastParts : {}));
  const [pending, setPending] = useState(true);
  const round = useRef(0);

  const read = useCallback(() => {
    const mine = ++round.current;
    setPending(true);
    void readInstalled((key, part) => {
      if (round.current !== mine) return;
      setParts((before) => {
        const next = { ...before, [key]: keepUnchanged(before[key], part) };
        if (sources === REAL_SOURCES) lastParts = next;
        return next;
      });
    }, sources).finally(() => {
      if (round.current === mine) setPending(false);
    });
  }, [sources]);

  useEffect(() => {
    read();
    for (const name of REFRESH_EVENTS) window.addEventListener(name, read);
    // A download that completes lands a file in a model folder.
    const stop = useDownloadStore.subscribe((state, before) => {
      const landed = Object.entries(state.downloads).some(([file, entry]) => entry.status === "complete" && before.downloads[file]?.status !== "complete");
      if (landed) read();
    });
    return () => {
      for (const name of REFRESH_EVENTS) window.removeEventListener(name, read);
      stop();
    };
  }, [read]);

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

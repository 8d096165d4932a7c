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

export function useInstalled(sources: InstalledSources = REAL_SOURCES): InstalledState {
  const { models, fetchModels } = useModels();
  const [parts, setParts] = useState<Partial<Record<keyof InstalledSources, InstalledRead>>>({});
  const [pending, setPending] = useState(true);
  const round = useRef(0);

  const read = useCallback(() => {
    const mine = ++round.current;
    setPending(true);
    void readInstalled((key, part) => {
      if (round.current === mine) setParts((before) => ({ ...before, [key]: part }));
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

// Create with a list: every listed image runs through the normal generate as
// the source, one after the other, with the graphics memory held for the
// whole list on the local lane, the cloud's pace, and the summary at the end.
import { thrownText } from "../../comfy/thrown_text";
import { studioModelForState } from "../../cloud/roles";
import { holdRenderRestore } from "../../handoff";
import { useCreateStore, type MediaInput } from "../create_store";
import { batchSummary } from "./batch_summary";
import { runBatch, type BatchOutcome, type CloudStop, type ItemStatus, type StepAnswer } from "./batch_runner";
import { LIST_LIMIT } from "./accept_files";
import { loadAsSource, modeTakesList } from "./batch_list";
import { cloudPaceLimit, createPaceLimiter, PACE_WAIT_TEXT } from "./pace_limiter";
import type { IntakeDeps } from "./image_intake";

/** The cloud lane's reason to stop after a step, which the list reads once per step. */
export interface CloudStopSource {
  read(): { stop: CloudStop; error?: string | null; retryAfterMs?: number | null } | null;
  clear(): void;
}

export interface RunListOptions {
  /** One normal run for the store as it is. */
  generate: () => Promise<void>;
  cloudStop?: CloudStopSource;
  intake?: Partial<IntakeDeps>;
  now?: () => number;
  /** The timer the waits use; tests pass fake time. */
  setTimer?: (fn: () => void, ms: number) => unknown;
}

interface ListRun {
  cancelled: boolean;
  wakers: Set<() => void>;
}

let running: ListRun | null = null;

const store = () => useCreateStore.getState();

export function isBatchRunning(): boolean {
  return running !== null;
}

/** Stops the list after the item in flight; waits end at once. */
export function cancelBatch(): void {
  if (!running) return;
  running.cancelled = true;
  for (const wake of running.wakers) wake();
}

function sleeper(run: ListRun, setTimer: (fn: () => void, ms: number) => unknown) {
  return (ms: number) =>
    new Promise<void>((resolve) => {
      if (run.cancelled) return resolve();
      const done = () => {
        run.wakers.delete(done);
        resolve();
      };
      run.wakers.add(done);
      setTimer(done, ms);
    });
}

export async function runBatchList(options: RunListOptions): Promise<BatchOutcome> {
  if (running) throw new Error("A list is already running.");
  const run: ListRun = { cancelled: false, wakers: new Set() };
  running = run;
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const sleep = sleeper(run, setTimer);
  const start = store();
  const items: MediaInput[] = start.batchSources.slice(0, LIST_LIMIT);
  const names = items.map((item) => item.name);
  const intent = start.intent;
  const backend = start.backend;
  useCreateStore.setState({
    mask: null,
    error: null,
    batchRun: { index: 0, statuses: names.map(() => "waiting"), names, thumbs: items.map((item) => item.url) },
  });
  const release = backend === "local" ? holdRenderRestore() : null;

  let pace: (() => Promise<void>) | undefined;
  if (backend === "cloud") {
    const studio = studioModelForState("edit", { ...start, character: null });
    const limiter = createPaceLimiter({
      limit: cloudPaceLimit({
        imagesPerRun: start.cloudImageCount,
        extraPhotos: start.intent === "edit" ? start.references.length : 0,
        studioEdit: start.intent === "edit" && Boolean(studio),
      }),
      now: options.now,
      sleep,
      onWaiting: (waiting) => store().setProgress(store().progress, waiting ? PACE_WAIT_TEXT : ""),
    });
    pace = () => limiter.wait();
  }

  const runOne = async (index: number): Promise<StepAnswer> => {
    try {
      await loadAsSource(items[index]!, options.intake);
    } catch (error) {
      return { made: 0, error: `Could not load the image: ${thrownText(error)}` };
    }
    if (run.cancelled) return { made: 0 };
    const before = new Set(store().gallery.map((item) => item.id));
    options.cloudStop?.clear();
    try {
      await options.generate();
    } catch (error) {
      if (!store().error) store().setError(thrownText(error));
    }
    const made = store().gallery.filter((item) => !before.has(item.id));
    for (const item of made) store().updateGalleryItem(item.id, { sourceName: items[index]!.name });
    const stopped = options.cloudStop?.read() ?? null;
    return {
      made: made.length,
      error: store().error ?? stopped?.error ?? null,
      stop: stopped?.stop ?? null,
      retryAfterMs: stopped?.retryAfterMs ?? null,
    };
  };

  let outcome: BatchOutcome;
  try {
    outcome = await runBatch(names, {
      runOne,
      cancelled: () => run.cancelled,
      stillValid: () => store().intent === intent && store().backend === backend,
      pace,
      sleep,
      onProgress: (index: number, statuses: readonly ItemStatus[]) => {
        const current = store().batchRun;
        if (current) store().setBatchRun({ ...current, index, statuses: [...statuses] });
      },
    });
  } finally {
    release?.();
    running = null;
  }

  // A mode that takes no list keeps nothing of it.
  const pending = modeTakesList(store()) ? outcome.pending.map((index) => items[index]!) : [];
  // Items that leave the list give back their addresses (the store revokes what nothing holds).
  useCreateStore.setState({ batchRun: null, batchSources: pending.length >= 2 ? pending : [] });
  if (pending.length >= 1) {
    try {
      await loadAsSource(pending[0]!, options.intake);
    } catch (error) {
      store().setError(`Could not load ${pending[0]!.name}: ${thrownText(error)}`);
      return outcome;
    }
  }
  store().setError(batchSummary(outcome));
  return outcome;
}

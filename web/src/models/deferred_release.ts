// Releases of what a previous pick left loaded, deferred until no run holds
// or waits for the local lane. A newer release with the same key replaces an
// older one; a release is skipped when its model is needed again by then.
import { useRunStore } from "../runs/run_store";

export interface DeferredRelease {
  key: string;
  // Whether the released model is wanted again (picked again, in the open group chat).
  neededAgain: () => boolean;
  release: () => Promise<unknown>;
  onFailure: (error: unknown) => void;
}

const pending = new Map<string, { cancel: () => void; done: Promise<void> }>();

function localLaneBusy(): boolean {
  return Object.values(useRunStore.getState().runs).some((run) => run.lane === "local");
}

function whenLocalLaneFree(): { promise: Promise<void>; cancel: () => void } {
  let unsubscribe: () => void = () => {};
  let cancelled = false;
  let settle: () => void = () => {};
  const promise = new Promise<void>((resolve) => {
    settle = resolve;
    if (!localLaneBusy()) return resolve();
    unsubscribe = useRunStore.subscribe(() => {
      if (!localLaneBusy()) {
        unsubscribe();
        resolve();
      }
    });
  });
  return {
    promise,
    cancel: () => {
      if (cancelled) return;
      cancelled = true;
      unsubscribe();
      settle();
    },
  };
}

// Schedules the release; answers a promise that settles once it ran, was
// skipped or was replaced.
export function deferRelease(request: DeferredRelease): Promise<void> {
  pending.get(request.key)?.cancel();
  let cancelled = false;
  const wait = whenLocalLaneFree();
  const done = (async () => {
    await wait.promise;
    if (cancelled || request.neededAgain()) return;
    try {
      await request.release();
    } catch (error) {
      request.onFailure(error);
    }
  })();
  const entry = {
    cancel: () => {
      cancelled = true;
      wait.cancel();
    },
    done,
  };
  pending.set(request.key, entry);
  void done.finally(() => {
    if (pending.get(request.key) === entry) pending.delete(request.key);
  });
  return done;
}

export function hasPendingRelease(key: string): boolean {
  return pending.has(key);
}

export function resetDeferredReleasesForTests(): void {
  for (const entry of pending.values()) entry.cancel();
  pending.clear();
}

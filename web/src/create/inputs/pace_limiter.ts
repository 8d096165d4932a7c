// The cloud takes a limited number of images per minute. The limiter keeps
// the start times of the last window and, at the limit, waits until the
// oldest has left it.

export const PACE_WAIT_TEXT = "Waiting a moment, the server takes a limited number of images per minute…";
const SHOW_WAIT_AFTER_MS = 300;

export interface PaceOptions {
  limit: number;
  windowMs?: number;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  /** Told when a wait longer than 300 ms starts (true) and ends (false). */
  onWaiting?: (waiting: boolean) => void;
}

export interface PaceLimiter {
  wait(): Promise<void>;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createPaceLimiter({ limit, windowMs = 60_000, now = Date.now, sleep = realSleep, onWaiting }: PaceOptions): PaceLimiter {
  const starts: number[] = [];
  const cap = Math.max(1, Math.floor(limit));
  return {
    async wait() {
      for (;;) {
        const at = now();
        while (starts.length && at - starts[0]! >= windowMs) starts.shift();
        if (starts.length < cap) {
          starts.push(at);
          return;
        }
        const ms = starts[0]! + windowMs - at;
        const shown = ms > SHOW_WAIT_AFTER_MS;
        if (shown) onWaiting?.(true);
        try {
          await sleep(ms);
        } finally {
          if (shown) onWaiting?.(false);
        }
      }
    },
  };
}

/** Images the cloud lane may start per minute. */
export function cloudPaceLimit({ imagesPerRun, extraPhotos, studioEdit }: { imagesPerRun: number; extraPhotos: number; studioEdit: boolean }): number {
  const perRun = Math.max(1, Math.floor(imagesPerRun) || 1);
  const photos = Math.max(0, Math.floor(extraPhotos) || 0);
  const limits = [Math.floor(24 / perRun), Math.floor(48 / (1 + photos))];
  if (studioEdit) limits.push(10);
  return Math.max(1, Math.min(...limits));
}

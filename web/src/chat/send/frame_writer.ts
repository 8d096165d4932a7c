// Streaming writes to the conversation store at most once per animation
// frame: the newest state waits for the next frame, the final write is
// unconditional.

export type FrameScheduler = (callback: () => void) => () => void;

export const animationFrameScheduler: FrameScheduler = (callback) => {
  if (typeof requestAnimationFrame === "function") {
    const handle = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(handle);
  }
  const handle = setTimeout(callback, 16);
  return () => clearTimeout(handle);
};

export class FrameWriter<T> {
  private pending: T | undefined;
  private hasPending = false;
  private cancel: (() => void) | null = null;

  constructor(
    private readonly write: (value: T) => void,
    private readonly schedule: FrameScheduler = animationFrameScheduler,
  ) {}

  push(value: T): void {
    this.pending = value;
    this.hasPending = true;
    if (this.cancel) return;
    this.cancel = this.schedule(() => {
      this.cancel = null;
      this.flushPending();
    });
  }

  // Writes `value` now and drops whatever waited for a frame.
  finish(value: T): void {
    this.cancel?.();
    this.cancel = null;
    this.hasPending = false;
    this.pending = undefined;
    this.write(value);
  }

  private flushPending(): void {
    if (!this.hasPending) return;
    const value = this.pending as T;
    this.hasPending = false;
    this.pending = undefined;
    this.write(value);
  }
}

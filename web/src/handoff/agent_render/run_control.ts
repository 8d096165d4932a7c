// What a render in progress sees of the runner: whether it was cancelled,
// waits that end early when it is, and the ComfyUI prompt it runs.

/** The internal answer of a cancelled render; callers get the cancelled text instead. */
export const CANCELLED_MARKER = "__kh_cancelled__";

export class RenderCancelled extends Error {
  constructor() {
    super(CANCELLED_MARKER);
    this.name = "RenderCancelled";
  }
}

export function isRenderCancelled(error: unknown): boolean {
  return error instanceof RenderCancelled || (error instanceof Error && error.message === CANCELLED_MARKER);
}

export interface RunControl {
  readonly kind: "image" | "video";
  isCancelled(): boolean;
  /** Waits `ms`; throws `RenderCancelled` when the run is cancelled before or during the wait. */
  sleep(ms: number): Promise<void>;
  /** Throws `RenderCancelled` when the run is cancelled. */
  throwIfCancelled(): void;
  /** Settles when the run is cancelled. */
  readonly cancelled: Promise<void>;
  /** Aborted when the run is cancelled (for the fix-up dialog and downloads). */
  readonly signal: AbortSignal;
  setPrompt(promptId: string | null): void;
  readonly promptId: string | null;
}

export function kindLabel(kind: "image" | "video"): "Image" | "Video" {
  return kind === "image" ? "Image" : "Video";
}

export function cancelledText(kind: "image" | "video"): string {
  return `${kindLabel(kind)} generation cancelled.`;
}

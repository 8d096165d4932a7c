// Hand-off progress as page-local events: a render announces each phase, and
// the application shell shows the one that runs. The events go out on a
// target of this module, never on the window, so nothing else hears them.

export const HANDOFF_EVENT = "kh-vram-handoff";

export type RenderKind = "image" | "video";

/** In order of use; "error" ends a run early. */
export type HandoffPhase = "deciding" | "freeing_vram" | "loading_image_model" | "generating" | "restoring_text" | "done" | "error";

export interface HandoffDetail {
  phase: HandoffPhase;
  /** True for "done" and "error". */
  terminal: boolean;
  kind: RenderKind;
  detail?: string;
}

const target: EventTarget | null = typeof EventTarget === "function" ? new EventTarget() : null;

export function emitHandoff(phase: HandoffPhase, kind: RenderKind, detail?: string): void {
  if (!target || typeof CustomEvent !== "function") return;
  const payload: HandoffDetail = { phase, terminal: phase === "done" || phase === "error", kind };
  if (detail !== undefined) payload.detail = detail;
  target.dispatchEvent(new CustomEvent<HandoffDetail>(HANDOFF_EVENT, { detail: payload }));
}

/** Hears every hand-off event; the answer removes the listener. */
export function onHandoff(listener: (detail: HandoffDetail) => void): () => void {
  if (!target) return () => {};
  const handler = (event: Event) => listener((event as CustomEvent<HandoffDetail>).detail);
  target.addEventListener(HANDOFF_EVENT, handler);
  return () => target.removeEventListener(HANDOFF_EVENT, handler);
}

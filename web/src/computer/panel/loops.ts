// The three loops that keep the page and the backend in step while an agent
// works: the surface request (every 3000 ms), the activity watch (every
// 300 ms, autonomous sessions only) and the busy sampling (every 500 ms),
// plus the backend's stop and pause events. Answers that come back after a
// loop was stopped are ignored.
import { isDesktopShell, shellApi } from "../../bridge/shell";
import { useRunStore } from "../../runs/run_store";
import { computerCall } from "../commands";
import { useComputerUseStore, type PanelCorner, type StopReason, type SurfaceMode } from "../computer_store";
import { markPaused, recordStop } from "../executor_control";
import { executorState } from "../executor_state";
import { isBusy, wantedSurface, type WantedSurface } from "./panel_logic";

export const SURFACE_EVERY_MS = 3000;
export const WATCH_EVERY_MS = 300;
export const BUSY_EVERY_MS = 500;

const store = () => useComputerUseStore.getState();
const CORNERS: readonly string[] = ["top_left", "top_right", "bottom_right", "bottom_left"];
const STOP_REASONS: readonly string[] = ["user", "hotkey", "takeover", "timeout"];

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** A run of the model is under way outside voice mode. */
function modelRunning(): boolean {
  return Object.keys(useRunStore.getState().generating).some((conversation) => !executorState.voiceConversations.has(conversation));
}

/** Busy right now, from the store and the run registry. */
export function sampleBusy(): boolean {
  const state = store();
  return isBusy({
    working: state.working,
    task: state.task,
    prompt: state.prompt,
    paused: state.paused,
    modelRunning: modelRunning(),
    session: state.session !== null,
  });
}

/** The stop reason of a "computer://stopped" payload ("user" when it names none). */
export function stopReasonOfPayload(payload: unknown): StopReason {
  const reason = (payload as { reason?: unknown } | null)?.reason;
  return typeof reason === "string" && STOP_REASONS.includes(reason) ? (reason as StopReason) : "user";
}

/** Applies an answer of `computer_surface` or `computer_surface_corner` to the store. */
export function applySurfaceAnswer(wanted: WantedSurface["mode"] | null, reply: { ok: boolean; mode?: unknown; glass?: unknown; corner?: unknown }): void {
  if (!reply.ok) {
    store().patch(isDesktopShell() ? { surface: "window" } : { surface: "window", shrinks: false });
    return;
  }
  const mode: SurfaceMode = reply.mode === "panel" || reply.mode === "pause" ? reply.mode : "window";
  const patch: Parameters<ReturnType<typeof store>["patch"]>[0] = { surface: mode, glass: reply.glass === true };
  if (wanted !== null && wanted !== "window") patch.shrinks = isDesktopShell() ? mode !== "window" : false;
  if (typeof reply.corner === "string" && CORNERS.includes(reply.corner)) patch.corner = reply.corner as PanelCorner;
  store().patch(patch);
}

export interface LoopTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: LoopTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** Starts the loops and the event listeners; the answer stops them all. */
export function startComputerLoops(timers: LoopTimers = realTimers): () => void {
  let busy = false;
  let surfaceSeq = 0;
  let watchSeq = 0;
  let surfaceTimer: unknown = null;
  let watchTimer: unknown = null;
  let lastWanted = JSON.stringify(wantedSurface({ stopped: null, busy: false, paused: false, prompt: null }));
  let attentionAsked = false;
  let stopped = false;

  const currentWanted = () => {
    const state = store();
    return wantedSurface({ stopped: state.stopped, busy, paused: state.paused, prompt: state.prompt });
  };

  const sendSurface = async () => {
    const wanted = currentWanted();
    lastWanted = JSON.stringify(wanted);
    if (!wanted.focus) attentionAsked = false;
    const mine = ++surfaceSeq;
    const reply = await computerCall<{ mode?: unknown; glass?: unknown; corner?: unknown }>("computer_surface", {
      mode: wanted.mode,
      active: wanted.active,
      focus: wanted.focus,
      monitorId: store().monitorId,
      still: prefersReducedMotion(),
    });
    if (mine !== surfaceSeq || stopped) return;
    applySurfaceAnswer(wanted.mode, reply);
    if (wanted.focus && (!reply.ok || reply.mode !== "panel") && !attentionAsked) {
      attentionAsked = true;
      void computerCall("computer_request_attention");
    }
  };

  const watchWanted = () => {
    const state = store();
    return busy && state.autonomous && !state.stopped && !state.prompt && !state.paused && state.session !== null;
  };

  const watchOnce = async () => {
    const mine = watchSeq;
    const reply = await computerCall<{ paused?: boolean }>("computer_watch");
    if (mine !== watchSeq || stopped) return;
    if (reply.ok && reply.paused === true && !store().paused) markPaused();
  };

  const refresh = () => {
    if (stopped) return;
    busy = sampleBusy();
    const wanted = currentWanted();
    if (JSON.stringify(wanted) !== lastWanted) void sendSurface();
    if (wanted.active && surfaceTimer === null) surfaceTimer = timers.setInterval(() => void sendSurface(), SURFACE_EVERY_MS);
    if (!wanted.active && surfaceTimer !== null) {
      timers.clearInterval(surfaceTimer);
      surfaceTimer = null;
    }
    const watching = watchWanted();
    if (watching && watchTimer === null) watchTimer = timers.setInterval(() => void watchOnce(), WATCH_EVERY_MS);
    if (!watching && watchTimer !== null) {
      timers.clearInterval(watchTimer);
      watchTimer = null;
      watchSeq += 1;
    }
  };

  const sampler = timers.setInterval(refresh, BUSY_EVERY_MS);
  const unsubscribe = useComputerUseStore.subscribe(refresh);
  const unsubscribeRuns = useRunStore.subscribe(refresh);
  refresh();

  const unlisteners: Promise<() => void>[] = [];
  const shell = shellApi();
  if (shell) {
    unlisteners.push(shell.listen("computer://stopped", (event) => recordStop(stopReasonOfPayload(event.payload))));
    unlisteners.push(shell.listen("computer://paused", () => markPaused()));
  }

  return () => {
    stopped = true;
    timers.clearInterval(sampler);
    if (surfaceTimer !== null) timers.clearInterval(surfaceTimer);
    if (watchTimer !== null) timers.clearInterval(watchTimer);
    unsubscribe();
    unsubscribeRuns();
    for (const pending of unlisteners) void pending.then((off) => off()).catch(() => undefined);
  };
}

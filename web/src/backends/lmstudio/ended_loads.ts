// LM Studio loads with a time limit and cancelling, and the watcher that
// cleans up loads ended half-way: LM Studio may finish loading a model after
// its load was cancelled, so ended loads are watched until the model is gone.
import { backendCall } from "../../bridge/backend";
import { errorMessage } from "../../errors/provider_errors";
import { limitMinutes, REQUEST_GRACE_MS } from "../call_timeout";
import {
  listLoadedLmStudioModels,
  lmStudioModelContext,
  pause,
  unloadLmStudioModel,
  unloadLmStudioModelAndConfirm,
} from "./commands";
import { cleanLmStudioReason, LmStudioSwitchError, LmStudioTimeoutError } from "./errors";

export const LMSTUDIO_LOAD_LIMIT_MS = 300_000;
export const LOAD_SETTLE_AFTER_ABORT_MS = 2_000;
export const WATCH_INTERVAL_MS = 1_500;
export const GONE_AFTER_MS = 4_500;
export const GIVE_UP_AFTER_MS = 600_000;

interface EndedLoad {
  model: string;
  contextLength: number | undefined;
  endedAt: number;
  quietLooks: number;
  unloadedWhileLoading: boolean;
  unloading?: Promise<unknown>;
}

export interface EndedLoadState {
  /** Models whose ended load is still being watched. */
  watching: string[];
  /** Models whose drop was never confirmed. */
  unconfirmed: string[];
}

const endedLoads = new Map<string, EndedLoad>();
const unconfirmed = new Set<string>();
const goneCounts = new Map<string, number>();
const listeners = new Set<(state: EndedLoadState) => void>();
let watchTimer: ReturnType<typeof setTimeout> | null = null;
let passRunning = false;

function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

function newCallId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `l_${Date.now()}_${Math.random().toString(36).slice(2)}`;
}

export function endedLoadState(): EndedLoadState {
  return { watching: [...endedLoads.keys()], unconfirmed: [...unconfirmed] };
}

function notify(): void {
  const state = endedLoadState();
  for (const listener of listeners) listener(state);
}

/** Calls the listener whenever the ended-load state changes; returns the unsubscribe. */
export function subscribeEndedLoads(listener: (state: EndedLoadState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** How many times the model was seen gone after an ended load. */
export function lmStudioGoneCount(model: string): number {
  return goneCounts.get(model) ?? 0;
}

/** The sentence about drops LM Studio never confirmed, or null. */
export function unconfirmedDropText(): string | null {
  if (unconfirmed.size === 0) return null;
  return `LM Studio did not confirm that it dropped ${[...unconfirmed].join(", ")}. If it shows as loaded there, unload it in LM Studio.`;
}

export interface LmStudioLoadOptions {
  contextLength?: number;
  timeoutMs?: number;
  signal?: AbortSignal;
}

async function loadedWithin(model: string): Promise<boolean> {
  for (;;) {
    const { state } = await lmStudioModelContext(model);
    if (state !== "loading") return state === "loaded";
    await pause(WATCH_INTERVAL_MS);
  }
}

/** Loads a model in LM Studio; an abort or the limit ends the load through the backend. */
export async function loadLmStudioModel(model: string, options: LmStudioLoadOptions = {}): Promise<void> {
  const limit = options.timeoutMs ?? LMSTUDIO_LOAD_LIMIT_MS;
  const signal = options.signal;
  if (signal?.aborted) throw abortError();
  const callId = newCallId();

  const ended = endedLoads.get(model);
  if (ended) {
    endedLoads.delete(model);
    notify();
    if (ended.unloading) await ended.unloading.catch(() => {});
    if (ended.contextLength === options.contextLength && (await loadedWithin(model))) return;
  }
  const startsNew = options.contextLength !== undefined || !(await listLoadedLmStudioModels()).includes(model);

  let stopReason: "abort" | "limit" | null = null;
  let wake: () => void = () => {};
  const stopped = new Promise<void>((resolve) => (wake = resolve));
  const stop = (reason: "abort" | "limit") => {
    if (stopReason) return;
    stopReason = reason;
    backendCall("lmstudio_cancel_load", { callId }).catch((error) =>
      console.warn(`[lmstudio] could not end the load of "${model}"`, error),
    );
    wake();
  };
  const onAbort = () => stop("abort");
  signal?.addEventListener("abort", onAbort);
  const timer = setTimeout(() => stop("limit"), limit);
  const call = backendCall("lmstudio_load_model", {
    model,
    contextLength: options.contextLength ?? null,
    timeoutMs: limit + REQUEST_GRACE_MS,
    callId,
  });
  call.catch(() => {});
  try {
    await Promise.race([call, stopped]);
    if (!stopReason) return;
  } catch (error) {
    if (!stopReason) {
      const reason = cleanLmStudioReason(errorMessage(error));
      console.warn(`[lmstudio] failed to load model "${model}"`, reason);
      throw new LmStudioSwitchError(`LM Studio could not load ${model}: ${reason}`, reason);
    }
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
  // Ended by the caller or the limit: give the call a moment to settle, then
  // watch what LM Studio does with the half-done load.
  await Promise.race([call.catch(() => {}), pause(LOAD_SETTLE_AFTER_ABORT_MS)]);
  if (startsNew) {
    endedLoads.set(model, { model, contextLength: options.contextLength, endedAt: Date.now(), quietLooks: 0, unloadedWhileLoading: false });
    notify();
    armWatcher();
  }
  if (stopReason === "limit") {
    console.warn(`[lmstudio] load of "${model}" ran into its limit of ${limit} ms`);
    throw new LmStudioTimeoutError(`Loading ${model} took longer than ${limitMinutes(limit)} minutes and was stopped.`);
  }
  throw abortError();
}

function armWatcher(): void {
  if (watchTimer || passRunning || endedLoads.size === 0) return;
  watchTimer = setTimeout(() => void watchPass(), WATCH_INTERVAL_MS);
}

function markGone(entry: EndedLoad): void {
  if (endedLoads.get(entry.model) !== entry) return;
  endedLoads.delete(entry.model);
  unconfirmed.delete(entry.model);
  goneCounts.set(entry.model, lmStudioGoneCount(entry.model) + 1);
  notify();
}

async function unloadEnded(entry: EndedLoad, unload: () => Promise<unknown>): Promise<unknown> {
  entry.unloading = unload();
  try {
    return await entry.unloading;
  } catch {
    console.warn(`[lmstudio] the unload of "${entry.model}" after its load was ended did not go through`);
    return null;
  } finally {
    entry.unloading = undefined;
  }
}

async function lookAt(entry: EndedLoad): Promise<void> {
  if (Date.now() - entry.endedAt > GIVE_UP_AFTER_MS) {
    endedLoads.delete(entry.model);
    unconfirmed.add(entry.model);
    console.warn(`[lmstudio] gave up watching the ended load of "${entry.model}"`);
    notify();
    return;
  }
  const { state } = await lmStudioModelContext(entry.model);
  if (endedLoads.get(entry.model) !== entry) return;
  if (state === "loaded") {
    entry.quietLooks = 0;
    if ((await unloadEnded(entry, () => unloadLmStudioModelAndConfirm(entry.model))) === "unloaded") markGone(entry);
  } else if (state === "loading") {
    entry.quietLooks = 0;
    if (entry.unloadedWhileLoading) return;
    entry.unloadedWhileLoading = true;
    await unloadEnded(entry, () => unloadLmStudioModel(entry.model));
    if ((await lmStudioModelContext(entry.model)).state === "not-loaded") markGone(entry);
  } else if (state === "not-loaded") {
    entry.quietLooks += 1;
    if (entry.quietLooks >= 2 && Date.now() - entry.endedAt >= GONE_AFTER_MS) markGone(entry);
  } else {
    entry.quietLooks = 0;
  }
}

async function watchPass(): Promise<void> {
  watchTimer = null;
  passRunning = true;
  try {
    for (const entry of [...endedLoads.values()]) {
      try {
        await lookAt(entry);
      } catch (error) {
        console.warn(`[lmstudio] watching the ended load of "${entry.model}" failed`, error);
      }
    }
  } finally {
    passRunning = false;
    armWatcher();
  }
}

/** For tests: forget every ended load and stop the watcher. */
export function resetEndedLoads(): void {
  if (watchTimer) clearTimeout(watchTimer);
  watchTimer = null;
  passRunning = false;
  endedLoads.clear();
  unconfirmed.clear();
  goneCounts.clear();
  listeners.clear();
}

// The render juggle of the Create view: every chat backend leaves graphics
// memory before a render and comes back after a delay (2 s, or 3 minutes
// while the Create screen stays open, so renders in a row do not reload the
// chat model in between), or at once when a chat request needs it. Evicts
// and restores run one after another through one promise chain.
import { loadModel } from "../backends/ollama";
import { loadLmStudioModel, unloadLmStudioModel } from "../backends/lmstudio";
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { setChatBackendsGate } from "../chat/clients/hooks";
import { freeMemory } from "../comfy";
import { startBundledEngine } from "../engine";
import { exclusiveVramMode } from "./decide";
import {
  comfyStartedOnCpu,
  detectAnyLoadedLmsModel,
  detectBundledEngine,
  kvSaveWorthAWarning,
  pickResidentOllamaTarget,
  readResidentOllamaModels,
  saveKvSlot,
} from "./detect";
import { emptyEvicted, isEmptyEvicted, mergeEvicted, type EvictedBackends } from "./evicted";

export const RENDER_RESTORE_GRACE_MS = 2_000;
export const RENDER_RESTORE_IDLE_MS = 180_000;

export type EvictStatus = "waiting-for-chat-model" | "freeing";

interface JuggleState {
  held: EvictedBackends | null;
  holds: number;
  timer: ReturnType<typeof setTimeout> | null;
  surfaceOpen: boolean;
  restoring: boolean;
  chain: Promise<unknown>;
}

const fresh = (): JuggleState => ({ held: null, holds: 0, timer: null, surfaceOpen: false, restoring: false, chain: Promise.resolve() });
let state = fresh();

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

function queued<T>(step: () => Promise<T>): Promise<T> {
  const run = state.chain.then(step, step);
  state.chain = run.catch(() => undefined);
  return run;
}

function cancelTimer(): void {
  if (state.timer !== null) clearTimeout(state.timer);
  state.timer = null;
}

// While a record is held, chat requests to local servers first bring its backends back.
function hold(record: EvictedBackends): void {
  state.held = record;
  setChatBackendsGate(restoreChatBackendsNow);
}

function takeHeld(): EvictedBackends | null {
  const record = state.held;
  state.held = null;
  setChatBackendsGate(null);
  return record;
}

/** Unloads every chat backend before a Create render; answers what it unloaded, never fails. */
export function evictChatBackendsForRender(onStatus?: (status: EvictStatus) => void): Promise<EvictedBackends> {
  cancelTimer();
  if (state.restoring) onStatus?.("waiting-for-chat-model");
  return queued(async () => {
    onStatus?.("freeing");
    try {
      const taken = takeHeld();
      if (exclusiveVramMode() === "never") return taken ?? emptyEvicted();
      if (await comfyStartedOnCpu()) {
        logger.event("render_juggle.skipped_cpu_comfy");
        return taken ?? emptyEvicted();
      }
      const [resident, lms, engine] = await Promise.all([readResidentOllamaModels(), detectAnyLoadedLmsModel(), detectBundledEngine()]);
      const ollama = pickResidentOllamaTarget(resident, null);
      const record = emptyEvicted();
      if (ollama) record.ollamaModel = ollama.name;
      if (lms) record.lms = { id: lms.id, contextLength: lms.contextLength };
      if (engine) {
        const saved = await saveKvSlot(engine.port);
        if (kvSaveWorthAWarning(saved)) logger.warn("render_juggle.kv_save_failed", { port: engine.port, answer: saved ?? null });
        record.bundled = { ...engine, slotSaved: (saved as { ok?: unknown } | undefined)?.ok === true };
      }
      await Promise.all([
        backendCall("offload_local_models", { includeComfyui: false }).catch(() => undefined),
        unloadLmStudioModel("--all").catch(() => undefined),
      ]);
      const merged = mergeEvicted(taken, record);
      logger.event("render_juggle.evicted", { ollama: merged.ollamaModel, lms: merged.lms?.id ?? null, engine: merged.bundled?.modelPath ?? null });
      return merged;
    } catch (error) {
      logger.warn("render_juggle.evict_failed", { error: message(error) });
      return emptyEvicted();
    }
  });
}

async function restoreHeld(): Promise<void> {
  if (state.holds > 0) return;
  cancelTimer();
  const record = takeHeld();
  if (!record || isEmptyEvicted(record)) return;
  state.restoring = true;
  try {
    await freeMemory().catch(() => undefined);
    if (record.bundled) {
      const engine = record.bundled;
      try {
        await startBundledEngine(engine.modelPath);
        if (engine.slotSaved) {
          const answer = await backendCall("kv_slot_action", { port: engine.port, action: "restore" }).catch(() => undefined);
          if ((answer as { ok?: unknown } | undefined)?.ok !== true) logger.warn("render_juggle.kv_restore_failed", { port: engine.port });
        }
      } catch (error) {
        logger.warn("render_juggle.bundled_reload_failed", { model: engine.modelPath, error: message(error) });
      }
    }
    if (record.ollamaModel) {
      await loadModel(record.ollamaModel).catch((error) =>
        logger.warn("render_juggle.ollama_reload_failed", { model: record.ollamaModel, error: message(error) }),
      );
    }
    if (record.lms) {
      const { id, contextLength } = record.lms;
      await loadLmStudioModel(id, contextLength !== null ? { contextLength } : {}).catch((error) =>
        logger.warn("render_juggle.lms_reload_failed", { model: id, error: message(error) }),
      );
    }
  } finally {
    state.restoring = false;
  }
  logger.event("render_juggle.restored", { ollama: record.ollamaModel, lms: record.lms?.id ?? null, engine: record.bundled?.modelPath ?? null });
}

/** Brings the held backends back now (nothing while a hold is taken). */
export function restoreChatBackendsNow(): Promise<void> {
  return queued(restoreHeld);
}

/**
 * Holds the record until the restore: after `delayMs`, else 3 minutes while
 * the Create screen is open, else 2 s. A delay of 0 or less restores at once.
 */
export function restoreChatBackendsAfterRender(record: EvictedBackends, delayMs?: number): Promise<void> {
  return queued(async () => {
    if (!isEmptyEvicted(record)) hold(mergeEvicted(state.held, record));
    if (!state.held || state.holds > 0) return;
    const delay = typeof delayMs === "number" ? delayMs : state.surfaceOpen ? RENDER_RESTORE_IDLE_MS : RENDER_RESTORE_GRACE_MS;
    if (delay <= 0) return restoreHeld();
    cancelTimer();
    state.timer = setTimeout(() => {
      state.timer = null;
      void restoreChatBackendsNow();
    }, delay);
  });
}

/** Whether the Create screen is open; closing it restores at once. */
export function setRenderSurfaceOpen(open: boolean): void {
  state.surfaceOpen = open;
  if (!open) void restoreChatBackendsNow();
}

/** Keeps the held backends unloaded until the answered release is called (once). */
export function holdRenderRestore(): () => void {
  state.holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    state.holds = Math.max(0, state.holds - 1);
    void restoreChatBackendsAfterRender(emptyEvicted());
  };
}

/** For tests: forgets the held record, the holds and the timer. */
export function resetRenderJuggleForTests(): void {
  cancelTimer();
  if (state.held) setChatBackendsGate(null);
  state = fresh();
}

// The hand-off around one agent render: find the resident chat models,
// decide whether the render needs their graphics memory, unload them, and
// after the render put back what was unloaded. Each step is best effort: a
// failure is logged and the hand-off goes on, so it never fails a render.
import { loadModel, unloadModel, listRunningModels } from "../backends/ollama";
import { loadLmStudioModel, lmStudioModelContext, unloadLmStudioModel } from "../backends/lmstudio";
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { freeMemory, getSystemVRAM } from "../comfy";
import { startBundledEngine } from "../engine";
import { decideUnload, estimateLmsTextVramBytes, estimateModelFootprintGB, exclusiveVramMode } from "./decide";
import {
  comfyStartedOnCpu,
  detectAnyLoadedLmsModel,
  detectBundledEngine,
  detectLmsTextModel,
  kvSaveWorthAWarning,
  pickResidentOllamaTarget,
  pollGone,
  readResidentOllamaModels,
  saveKvSlot,
  type ChatModelRef,
} from "./detect";
import { emitHandoff, type RenderKind } from "./events";
import { emptyEvicted, isEmptyEvicted, type EvictedBackends } from "./evicted";

export const ENGINE_LABEL = "Velto Engine";
export const LMS_UNLOAD_CHECKS = 10;
export const LMS_UNLOAD_CHECK_MS = 1_000;
export const CUDA_WEDGE_WAIT_MS = 5_000;
const CUDA_WEDGE = /cuda|shared object|0xc0000409/i;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function unloadLmStudio(id: string): Promise<void> {
  try {
    await unloadLmStudioModel(id);
    for (let check = 0; check < LMS_UNLOAD_CHECKS; check++) {
      if ((await lmStudioModelContext(id)).state !== "loaded") return;
      await sleep(LMS_UNLOAD_CHECK_MS);
    }
  } catch (error) {
    logger.warn("vram_handoff.lms_unload_failed", { model: id, error: message(error) });
  }
}

/**
 * Frees the card for a render of `model` when the chat models would not fit
 * beside it. Answers what was unloaded (empty when nothing was); never fails.
 */
export async function handOffBeforeRender(kind: RenderKind, model: string, chatModel: ChatModelRef | null): Promise<EvictedBackends> {
  emitHandoff("deciding", kind);
  const [resident, lmsCurrent, engine] = await Promise.all([
    readResidentOllamaModels(),
    detectLmsTextModel(chatModel),
    detectBundledEngine(),
  ]);
  const ollama = pickResidentOllamaTarget(resident, chatModel);
  const lms = lmsCurrent ?? (await detectAnyLoadedLmsModel());
  if (!ollama && !lms && !engine) return emptyEvicted();

  if (await comfyStartedOnCpu()) {
    logger.event("vram_handoff.skipped_cpu_comfy", { kind, model });
    return emptyEvicted();
  }

  try {
    const lmsBytes = lms ? (estimateLmsTextVramBytes(lms.id) ?? 0) : 0;
    const sum = (ollama?.sizeVram ?? 0) + lmsBytes + (engine?.modelBytes ?? 0);
    const question = {
      textVramBytes: sum > 0 ? sum : undefined,
      modelFootprintGB: estimateModelFootprintGB(model),
      systemVramGB: await getSystemVRAM(),
      mode: exclusiveVramMode(),
    };
    const decision = decideUnload(question);
    logger.event("vram_handoff.decision", {
      kind,
      model,
      unload: decision.unload,
      reason: decision.reason,
      ollama: ollama?.name ?? null,
      lms: lms?.id ?? null,
      engine: engine?.modelPath ?? null,
      textVramBytes: question.textVramBytes ?? 0,
      modelFootprintGB: question.modelFootprintGB,
      systemVramGB: question.systemVramGB,
      mode: question.mode,
    });
    if (!decision.unload) return emptyEvicted();
  } catch (error) {
    logger.warn("vram_handoff.decision_failed", { kind, model, error: message(error) });
    return emptyEvicted();
  }

  const evicted = emptyEvicted();
  if (ollama) {
    emitHandoff("freeing_vram", kind, "Ollama");
    let unloaded = false;
    try {
      if ((await listRunningModels()).includes(ollama.name)) {
        await unloadModel(ollama.name);
        unloaded = true;
      }
    } catch (error) {
      logger.warn("vram_handoff.unload_failed", { model: ollama.name, error: message(error) });
    }
    if (unloaded) {
      evicted.ollamaModel = ollama.name;
      if (!(await pollGone(ollama.name))) logger.warn("vram_handoff.evict_timeout", { model: ollama.name });
    }
  }
  if (lms) {
    emitHandoff("freeing_vram", kind, "LM Studio");
    await unloadLmStudio(lms.id);
    evicted.lms = { id: lms.id, contextLength: lms.contextLength };
  }
  if (engine) {
    emitHandoff("freeing_vram", kind, ENGINE_LABEL);
    const saved = await saveKvSlot(engine.port);
    if (kvSaveWorthAWarning(saved)) logger.warn("vram_handoff.kv_save_failed", { port: engine.port, answer: saved ?? null });
    try {
      await backendCall("stop_bundled_engine");
    } catch (error) {
      logger.warn("vram_handoff.bundled_stop_failed", { error: message(error) });
    }
    evicted.bundled = { ...engine, slotSaved: (saved as { ok?: unknown } | undefined)?.ok === true };
  }
  return evicted;
}

async function reloadOllama(name: string): Promise<void> {
  try {
    await loadModel(name);
    return;
  } catch (error) {
    const text = message(error);
    logger.warn("vram_handoff.reload_failed", { model: name, error: text });
    if (!CUDA_WEDGE.test(text)) return;
  }
  // A CUDA context ComfyUI left behind can keep Ollama's runner from starting:
  // stop ComfyUI, give the driver a moment, and try once more.
  logger.event("vram_handoff.reload_cuda_wedge_recover", { model: name });
  try {
    await backendCall("stop_comfyui");
  } catch {
    // the retry shows whether it helped
  }
  await sleep(CUDA_WEDGE_WAIT_MS);
  try {
    await loadModel(name);
    logger.event("vram_handoff.reload_cuda_wedge_recovered", { model: name });
  } catch (error) {
    logger.warn("vram_handoff.reload_retry_failed", { model: name, error: message(error) });
  }
}

/** Puts back what `handOffBeforeRender` unloaded, whatever the render's outcome; never fails. */
export async function restoreAfterRender(kind: RenderKind, evicted: EvictedBackends, options: { cancelled?: boolean } = {}): Promise<void> {
  emitHandoff("restoring_text", kind, evicted.ollamaModel ?? evicted.lms?.id ?? undefined);
  if (!isEmptyEvicted(evicted) || options.cancelled) await freeMemory().catch(() => undefined);
  if (evicted.ollamaModel) await reloadOllama(evicted.ollamaModel);
  if (evicted.lms) {
    try {
      await loadLmStudioModel(evicted.lms.id, evicted.lms.contextLength !== null ? { contextLength: evicted.lms.contextLength } : {});
    } catch (error) {
      logger.warn("vram_handoff.lms_reload_failed", { model: evicted.lms.id, error: message(error) });
    }
  }
  if (evicted.bundled) {
    const engine = evicted.bundled;
    try {
      await startBundledEngine(engine.modelPath);
      if (engine.slotSaved) {
        const answer = await backendCall("kv_slot_action", { port: engine.port, action: "restore" }).catch(() => undefined);
        if ((answer as { ok?: unknown } | undefined)?.ok !== true) logger.warn("vram_handoff.kv_restore_failed", { port: engine.port });
      }
    } catch (error) {
      logger.warn("vram_handoff.bundled_reload_failed", { model: engine.modelPath, error: message(error) });
    }
  }
  emitHandoff("done", kind);
}

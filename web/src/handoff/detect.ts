// Which chat models hold graphics memory right now: Ollama's resident models,
// an LM Studio text model and the built-in engine; and whether ComfyUI runs
// on the processor, where freeing the card gains nothing. Every reading is
// best effort: a failure reads as nothing found.
import { readLoadedModels } from "../backends/ollama/loaded";
import { isOllamaLocal } from "../backends/ollama/address";
import { listRunningModels } from "../backends/ollama";
import { listLoadedLmStudioModels, lmStudioModelContext } from "../backends/lmstudio";
import { backendCall } from "../bridge/backend";
import { bundledEngineStatus } from "../engine";

export interface ResidentOllamaModel {
  name: string;
  sizeVram: number;
}

/** The model of the chat turn that asked for the render. */
export interface ChatModelRef {
  providerId: string;
  name: string;
  remote: boolean;
}

export interface DetectedLmStudio {
  id: string;
  contextLength: number | null;
}

export interface DetectedEngine {
  port: number;
  modelPath: string;
  modelBytes: number;
}

export const POLL_GONE_MS = 750;
export const POLL_GONE_LIMIT_MS = 15_000;

/** Ollama's resident models with their graphics memory; [] when Ollama is remote or does not answer. */
export async function readResidentOllamaModels(): Promise<ResidentOllamaModel[]> {
  if (!isOllamaLocal()) return [];
  try {
    return (await readLoadedModels()).map(({ name, sizeVram }) => ({ name, sizeVram }));
  } catch {
    return [];
  }
}

/** The current chat model when Ollama holds it, else the resident model with the most graphics memory. */
export function pickResidentOllamaTarget(resident: readonly ResidentOllamaModel[], chatModel: ChatModelRef | null | undefined): ResidentOllamaModel | null {
  if (resident.length === 0) return null;
  if (chatModel && chatModel.providerId === "ollama" && !chatModel.remote) {
    const current = resident.find((model) => model.name === chatModel.name);
    if (current) return current;
  }
  let largest = resident[0];
  for (const model of resident) if (model.sizeVram > largest.sizeVram) largest = model;
  return largest;
}

/** The current chat model when it is an LM Studio model LM Studio holds loaded. */
export async function detectLmsTextModel(chatModel: ChatModelRef | null | undefined): Promise<DetectedLmStudio | null> {
  if (!chatModel || chatModel.providerId !== "openai" || !chatModel.name) return null;
  const id = chatModel.name.startsWith("openai::") ? chatModel.name.slice("openai::".length) : chatModel.name;
  if (!id) return null;
  try {
    const context = await lmStudioModelContext(id);
    if (context.state !== "loaded") return null;
    return { id, contextLength: context.loaded };
  } catch {
    return null;
  }
}

/** The first model LM Studio reports loaded, with its context length when known. */
export async function detectAnyLoadedLmsModel(): Promise<DetectedLmStudio | null> {
  try {
    const id = (await listLoadedLmStudioModels()).find((name) => typeof name === "string" && name.length > 0);
    if (!id) return null;
    const context = await lmStudioModelContext(id).catch(() => null);
    return { id, contextLength: context?.loaded ?? null };
  } catch {
    return null;
  }
}

export async function detectBundledEngine(): Promise<DetectedEngine | null> {
  try {
    const status = await bundledEngineStatus();
    if (!status?.running || typeof status.port !== "number" || !Number.isFinite(status.port)) return null;
    if (typeof status.model_path !== "string" || !status.model_path) return null;
    const bytes = typeof status.modelBytes === "number" && Number.isFinite(status.modelBytes) ? status.modelBytes : 0;
    return { port: status.port, modelPath: status.model_path, modelBytes: bytes };
  } catch {
    return null;
  }
}

/** Whether a KV-slot save answer deserves a warning: anything but success or a multimodal skip. */
export function kvSaveWorthAWarning(answer: unknown): boolean {
  if (!answer || typeof answer !== "object") return true;
  const record = answer as { ok?: unknown; skipped?: unknown };
  return !(record.ok === true || record.skipped === "multimodal");
}

/** Saves the engine's KV slot; a failure reads as no answer. */
export async function saveKvSlot(port: number): Promise<unknown> {
  try {
    return await backendCall("kv_slot_action", { port, action: "save" });
  } catch {
    return undefined;
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Watches Ollama every 750 ms; true once the model left memory, false when the limit passed first. */
export async function pollGone(name: string, limitMs = POLL_GONE_LIMIT_MS): Promise<boolean> {
  const end = Date.now() + limitMs;
  for (;;) {
    const running = await listRunningModels().catch(() => [] as string[]);
    if (!running.includes(name)) return true;
    if (Date.now() >= end) return false;
    await sleep(POLL_GONE_MS);
  }
}

/** ComfyUI was started on the processor; a failed question reads as false. */
export async function comfyStartedOnCpu(): Promise<boolean> {
  try {
    const status = await backendCall("get_comfy_gpu_status");
    return status?.startedCpu === true;
  } catch {
    return false;
  }
}

// The backend's LM Studio commands: which models are loaded, a model's
// context and state, and unloading with confirmation.
import { backendCall } from "../../bridge/backend";
import { errorMessage } from "../../errors/provider_errors";
import { LimitReached, REQUEST_GRACE_MS, withLimit } from "../call_timeout";
import { cleanLmStudioReason, LmStudioSwitchError, LmStudioTimeoutError } from "./errors";

export const LMSTUDIO_UNLOAD_LIMIT_MS = 15_000;
export const LMSTUDIO_CONFIRM_MS = 3_000;
export const LMSTUDIO_CONFIRM_POLL_MS = 250;

export type LmStudioModelState = "loaded" | "loading" | "not-loaded";

export interface LmStudioModelContext {
  loaded: number | null;
  max: number | null;
  state: LmStudioModelState | null;
}

const NOTHING: LmStudioModelContext = { loaded: null, max: null, state: null };

interface ListAnswer {
  readable?: unknown;
  loaded?: unknown;
}

const names = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

/** The loaded models; [] when LM Studio does not answer. */
export async function listLoadedLmStudioModels(): Promise<string[]> {
  try {
    return names((await backendCall("lmstudio_list_loaded"))?.loaded);
  } catch {
    return [];
  }
}

/** The loaded models; fails when LM Studio's list cannot be read. */
export async function listLoadedLmStudioModelsStrict(): Promise<string[]> {
  let answer: ListAnswer | null = null;
  try {
    answer = await backendCall("lmstudio_list_loaded");
  } catch {
    // unreadable
  }
  if (!answer || answer.readable !== true) throw new Error("LM Studio did not answer the question which models are loaded.");
  return names(answer.loaded);
}

/** Loaded and largest context of a model and its state; all null when unknown. */
export async function lmStudioModelContext(model: string): Promise<LmStudioModelContext> {
  try {
    const answer = await backendCall("lmstudio_model_context", { model });
    const number = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
    const state = answer?.state === "loaded" || answer?.state === "loading" || answer?.state === "not-loaded" ? answer.state : null;
    return { loaded: number(answer?.loaded), max: number(answer?.max), state };
  } catch {
    return { ...NOTHING };
  }
}

export async function unloadLmStudioModel(model: string, timeoutMs = LMSTUDIO_UNLOAD_LIMIT_MS): Promise<void> {
  try {
    await withLimit(timeoutMs, undefined, () => backendCall("lmstudio_unload_model", { model, timeoutMs: timeoutMs + REQUEST_GRACE_MS }));
  } catch (error) {
    if (error instanceof LimitReached) throw new LmStudioTimeoutError(`LM Studio did not answer the unload of ${model}.`);
    const reason = cleanLmStudioReason(errorMessage(error));
    throw new LmStudioSwitchError(`LM Studio could not unload ${model}: ${reason}`, reason);
  }
}

export function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Unloads, then watches the loaded list for 3,000 ms. */
export async function unloadLmStudioModelAndConfirm(model: string, timeoutMs?: number): Promise<"unloaded" | "still-loaded"> {
  await unloadLmStudioModel(model, timeoutMs);
  const end = Date.now() + LMSTUDIO_CONFIRM_MS;
  for (;;) {
    // An unreadable list confirms nothing: keep looking.
    const loaded = await listLoadedLmStudioModelsStrict().catch(() => [model]);
    if (!loaded.includes(model)) return "unloaded";
    if (Date.now() >= end) return "still-loaded";
    await pause(LMSTUDIO_CONFIRM_POLL_MS);
  }
}

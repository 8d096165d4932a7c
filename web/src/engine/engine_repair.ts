// Bringing a stopped built-in engine back for a provider test: a healthy
// engine is fine as it is; otherwise the installed chat models decide what
// can be done, and with `repair` the preferred (or first) one is started.
import { isDesktopShell } from "../bridge/shell";
import { modelIdOfKey } from "../providers/model_keys";
import { useSettingsStore } from "../stores/settings_store";
import { isEmbeddingGgufName, listBundledModels } from "./bundled_models";
import type { EngineStatus } from "./engine_commands";
import { bundledEngineStatus, startBundledEngine, swapBundledModel } from "./engine_client";
import { waitForEngineOperation } from "./engine_slot";

export interface EngineRepairRequest {
  repair: boolean;
  /** A model key ("openai::name.gguf"), a file name or a path. */
  preferModel?: string | null;
}

export interface EngineRepairResult {
  ok: boolean;
  repaired: boolean;
  reason?: string;
}

export const NO_CHAT_MODEL_TEXT =
  "The Velto Engine is installed but has no chat model to load yet. Open Models, Get new and install one, then test again.";

export function engineNotRunningText(modelCount: number): string {
  const count = modelCount === 1 ? "1 chat model is installed." : `${modelCount} chat models are installed.`;
  return `The Velto Engine is not running. ${count} Pick one in the chat model picker to start the engine.`;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

async function readStatus(): Promise<EngineStatus | null> {
  return bundledEngineStatus().catch(() => null);
}

export async function startEngineWithRepair({ repair, preferModel }: EngineRepairRequest): Promise<EngineRepairResult> {
  if (!isDesktopShell()) return { ok: false, repaired: false };
  // A start or swap already on its way may be what makes it healthy.
  await waitForEngineOperation();
  const status = await readStatus();
  if (status?.running && status.healthy) return { ok: true, repaired: false };

  let files;
  try {
    files = await listBundledModels();
  } catch (error) {
    return { ok: false, repaired: false, reason: errorText(error) };
  }
  const chatModels = files.filter((file) => file && typeof file.name === "string" && !isEmbeddingGgufName(file.name));
  if (chatModels.length === 0) return { ok: false, repaired: false, reason: NO_CHAT_MODEL_TEXT };
  if (!repair) return { ok: false, repaired: false, reason: engineNotRunningText(chatModels.length) };

  let chosen = chatModels[0];
  const wanted = preferModel ? modelIdOfKey(preferModel) : "";
  if (wanted) {
    const match = chatModels.find(
      (file) => file.name === wanted || file.path === wanted || baseName(file.path) === baseName(wanted),
    );
    if (!match) {
      return {
        ok: false,
        repaired: false,
        reason: `The model "${baseName(wanted)}" is no longer in the Velto Engine's model folders. Download it again or pick another model.`,
      };
    }
    chosen = match;
  }

  const tuning = { ...useSettingsStore.getState().settings.builtinEngine };
  try {
    if (status?.running) await swapBundledModel(chosen.path, tuning);
    else await startBundledEngine(chosen.path, tuning);
  } catch (error) {
    return { ok: false, repaired: false, reason: errorText(error) };
  }
  return { ok: true, repaired: true };
}

// The local trainer's state as the train tab reads it, and the setup and
// base-file downloads it starts.
import { backendCall } from "../../bridge/backend";
import { thrownText } from "../../comfy/thrown_text";
import { useDownloadStore } from "../../downloads/download_store";
import { hfFile } from "../catalogue/addresses";

export interface MissingBase {
  filename: string;
  subfolder: string;
  bytes: number;
}

export interface TrainerState {
  envReady: boolean;
  basesReady: boolean;
  missingBases: MissingBase[];
  root: string;
  customized: boolean;
  suggestedRoot: string | null;
  install: { status: string; logs: string[] };
}

export const TRAINER_ASK_FAILED_TEXT = "The trainer could not be asked whether it is ready. Restart the app and try again.";
export const BASE_GROUP_LABEL = "Dudoziruz Uroved base models";

export function readTrainerState(answer: unknown): TrainerState {
  const a = (answer ?? {}) as Record<string, unknown>;
  const install = (a.install ?? {}) as Record<string, unknown>;
  const missing = Array.isArray(a.missingBases) ? (a.missingBases as Record<string, unknown>[]) : [];
  return {
    envReady: a.envReady === true,
    basesReady: a.basesReady === true,
    missingBases: missing.map((m) => ({ filename: String(m.filename ?? ""), subfolder: String(m.subfolder ?? ""), bytes: Number(m.bytes) || 0 })),
    root: String(a.root ?? ""),
    customized: a.customized === true,
    suggestedRoot: typeof a.suggestedRoot === "string" && a.suggestedRoot ? a.suggestedRoot : null,
    install: { status: String(install.status ?? ""), logs: Array.isArray(install.logs) ? install.logs.map(String) : [] },
  };
}

export async function fetchTrainerState(): Promise<TrainerState> {
  return readTrainerState(await backendCall("character_trainer_status"));
}

/** Starts the trainer's setup; answers an error text, or null when it started. */
export async function startTrainerInstall(path: string): Promise<string | null> {
  try {
    const answer = await backendCall("install_character_trainer", { installPath: path.trim() || null });
    if (answer?.status === "error") return "Install could not start.";
    return null;
  } catch (error) {
    return thrownText(error) || "Install could not start.";
  }
}

// Where the trainer's base files come from.
const BASE_ADDRESSES: Record<string, string> = {
  "z_image_bf16.safetensors": hfFile("Comfy-Org/z_image", "split_files/diffusion_models/z_image_bf16.safetensors"),
  "qwen_3_4b.safetensors": hfFile("Comfy-Org/z_image_turbo", "split_files/text_encoders/qwen_3_4b.safetensors"),
  "ae.safetensors": hfFile("black-forest-labs/FLUX.1-schnell", "ae.safetensors"),
};

/** Registers and starts each missing base file; answers the first error text, or null. */
export async function startBaseDownloads(missing: readonly MissingBase[]): Promise<string | null> {
  const store = useDownloadStore.getState();
  if (missing.length > 1) store.setBundleGroup(BASE_GROUP_LABEL, missing.map((m) => m.filename));
  for (const base of missing) {
    const url = BASE_ADDRESSES[base.filename] ?? "";
    store.setMeta(base.filename, { url, subfolder: base.subfolder, expectedBytes: base.bytes || null, sha256: null });
    try {
      const answer = await backendCall("download_model", {
        url,
        subfolder: base.subfolder,
        filename: base.filename,
        expectedBytes: base.bytes || null,
        expectedSha256: null,
      });
      const status = typeof answer?.status === "string" ? answer.status : "error";
      if (status === "exists") store.markComplete(base.filename);
      else if (status === "error") return typeof answer?.error === "string" && answer.error ? answer.error : `Could not start ${base.filename}.`;
    } catch (error) {
      return thrownText(error) || `Could not start ${base.filename}.`;
    }
  }
  store.startPolling();
  return null;
}

/** The downloads' share done in percent, and the first failure text. */
export function baseDownloadState(missing: readonly MissingBase[]): { percent: number; error: string | null } {
  const downloads = useDownloadStore.getState().downloads;
  let done = 0;
  let total = 0;
  for (const base of missing) {
    const entry = downloads[base.filename];
    total += base.bytes;
    done += entry?.status === "complete" ? base.bytes : Math.min(base.bytes, entry?.progress ?? 0);
    if (entry?.status === "error") return { percent: 0, error: entry.error || "Download failed. Check your connection and retry." };
  }
  return { percent: total > 0 ? Math.floor((done / total) * 100) : 0, error: null };
}

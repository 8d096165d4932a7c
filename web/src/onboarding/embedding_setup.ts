// The document step: whether an embedding model is there already, and
// installing "nomic-embed-text" for the chosen engine.
import { backendCall, isDesktopShell } from "../bridge/backend";
import { listModels, pullModelDesktop } from "../backends/ollama";
import { dispatchWindowEvent, MODELS_REFRESH_EVENT } from "../app/events";
import { useDownloadStore } from "../downloads/download_store";
import { listBundledModels, startBundledEmbed } from "../engine";
import { ONBOARDING_EMBED_MODEL } from "../models/onboarding_models";
import type { BackendKind } from "./budget";
import { errorMessage } from "./installer_text";
import { reachOllama } from "./ollama_reach";
import { waitForDownload } from "./starters";

export const EMBED_MODEL_NAME = "nomic-embed-text";
export const BROWSER_PREVIEW_TEXT = "Embedding install requires the desktop app. Running in a browser preview.";
export const EMBED_FOLDER_TEXT = "Could not resolve the Velto Engine models folder.";
export const OLLAMA_EMBED_UNREACHABLE_TEXT = "Cannot reach Ollama (localhost:11434). Start Ollama and retry.";

export function embedSizeText(kind: BackendKind): string {
  return kind === "ollama" ? "274 MB" : "84 MB";
}

export function embedExpectedBytes(): number {
  return Math.round(ONBOARDING_EMBED_MODEL.gb * 2 ** 30);
}

export function isEmbeddingName(name: string): boolean {
  const lower = name.toLowerCase();
  return lower.includes("embed") || lower.includes("bge-") || lower.includes("nomic");
}

export async function hasEmbeddingModel(kind: BackendKind): Promise<boolean> {
  try {
    const names =
      kind === "ollama" ? (await listModels()).map((row) => row.name) : (await listBundledModels()).map((file) => file.name);
    return names.some((name) => typeof name === "string" && isEmbeddingName(name));
  } catch {
    return false;
  }
}

export interface EmbedInstall {
  kind: BackendKind;
  onProgress(completed: number, total: number): void;
  sleep?: (ms: number) => Promise<void>;
}

// Resolves on success; a failure is thrown as the text the step shows.
export async function installEmbedding(job: EmbedInstall): Promise<void> {
  if (!isDesktopShell()) throw new Error(BROWSER_PREVIEW_TEXT);
  if (job.kind === "ollama") {
    if (!(await reachOllama(job.sleep))) throw new Error(OLLAMA_EMBED_UNREACHABLE_TEXT);
    try {
      await pullModelDesktop(EMBED_MODEL_NAME, (data) => {
        if (typeof data.total === "number" && data.total > 0) job.onProgress(typeof data.completed === "number" ? data.completed : 0, data.total);
      }).promise;
    } catch (error) {
      throw new Error(`Pull failed: ${errorMessage(error)}`);
    }
    dispatchWindowEvent(MODELS_REFRESH_EVENT);
    return;
  }
  let folder: string | null = null;
  try {
    const answer = await backendCall("detect_model_path", { provider: "builtin" });
    folder = typeof answer === "string" && answer.trim() ? answer.trim() : null;
  } catch {
    folder = null;
  }
  if (!folder) throw new Error(EMBED_FOLDER_TEXT);
  const file = ONBOARDING_EMBED_MODEL.file;
  const store = useDownloadStore.getState();
  const stopWatching = useDownloadStore.subscribe((state) => {
    const entry = state.downloads[file];
    if (entry && entry.total > 0) job.onProgress(entry.progress, entry.total);
  });
  try {
    store.setMeta(file, { url: ONBOARDING_EMBED_MODEL.url, kind: "gguf", folder, expectedBytes: embedExpectedBytes(), sha256: ONBOARDING_EMBED_MODEL.sha256 || null });
    await store.retry(file);
    store.startPolling();
    await waitForDownload(file, job.sleep);
    await startBundledEmbed(`${folder.replace(/[\\/]+$/, "")}/${file}`);
  } catch (error) {
    throw new Error(`Embedding setup failed: ${errorMessage(error)}`);
  } finally {
    stopWatching();
  }
  dispatchWindowEvent(MODELS_REFRESH_EVENT);
}

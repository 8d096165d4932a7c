// Installing the starter models picked on the model step, for the engine the
// setup chose: pulled by Ollama, downloaded for the built-in engine and made
// active, or downloaded into an OpenAI-compatible server's model folder.
import { backendCall, isDesktopShell } from "../bridge/backend";
import { pullModelDesktop } from "../backends/ollama";
import { dispatchWindowEvent, MODELS_REFRESH_EVENT } from "../app/events";
import { downloadModelFiles, useDownloadStore, type DownloadFile } from "../downloads/download_store";
import { activateBuiltinModel, customModelDirs } from "../engine/bundled_models";
import { hfAddressToOllamaName, parseHfFileAddress } from "../models/hf_address";
import { useModelStore } from "../models/model_store";
import type { OnboardingModel } from "../models/onboarding_models";
import { composeModelKey } from "../providers/model_keys";
import { useProviderStore } from "../providers/provider_store";
import { useSettingsStore } from "../stores/settings_store";
import type { BackendKind } from "./budget";
import { errorMessage } from "./installer_text";
import { reachOllama } from "./ollama_reach";

export const DOWNLOAD_WAIT_MS = 500;
export const OLLAMA_UNREACHABLE_TEXT =
  "Cannot reach Ollama (localhost:11434). Open the Ollama app or run `ollama serve`, then retry.";
export const ENGINE_FOLDER_TEXT = "Could not create the Velto Engine model folder. Check app permissions and retry.";
export const SERVER_FOLDER_TEXT =
  "Could not determine model directory. Please check app permissions, or set a custom path in Settings → Models.";

export const NO_ADDRESS_TEXT = "this build has no download address for it. Install another model from the Models tab.";

const SPLIT_SUFFIX = /-\d{4,5}-of-\d{4,5}$/i;

// The engine's name for a model file: no folder, no ".gguf", no split-part suffix.
export function engineModelName(filename: string): string {
  const base = filename.split(/[\\/]/).pop() ?? filename;
  return base.replace(/\.gguf$/i, "").replace(SPLIT_SUFFIX, "");
}

export function projectorFileName(filename: string): string {
  return filename.replace(/\.gguf$/i, ".mmproj.gguf");
}

export function starterFiles(model: OnboardingModel): DownloadFile[] {
  const files: DownloadFile[] = [{ url: model.url, filename: model.file, expectedBytes: model.bytes || null, sha256: model.sha256 || null }];
  if (model.projector?.url) {
    files.push({
      url: model.projector.url,
      filename: projectorFileName(model.file),
      expectedBytes: model.projector.bytes || null,
      sha256: model.projector.sha256 || null,
    });
  }
  return files;
}

// "<folder>/<owner>/<repo>" for a hub address; the folder itself otherwise.
export function serverTargetFolder(folder: string, url: string): string {
  const parsed = parseHfFileAddress(url);
  return parsed ? `${folder.replace(/[\\/]+$/, "")}/${parsed.user}/${parsed.repo}` : folder;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Waits until the download store holds the file complete; an error ends it.
export async function waitForDownload(filename: string, sleep: (ms: number) => Promise<void> = defaultSleep): Promise<void> {
  for (;;) {
    const entry = useDownloadStore.getState().downloads[filename];
    if (entry?.status === "complete") return;
    if (entry?.status === "error") throw new Error(entry.error || "Download failed");
    if (entry?.status === "cancelled") throw new Error("Download cancelled");
    await sleep(DOWNLOAD_WAIT_MS);
  }
}

async function pathOrNull(read: () => Promise<unknown>): Promise<string | null> {
  try {
    const answer = await read();
    return typeof answer === "string" && answer.trim() ? answer.trim() : null;
  } catch {
    return null;
  }
}

export async function engineModelsFolder(): Promise<string | null> {
  const custom = customModelDirs()[0];
  if (custom) return custom;
  return pathOrNull(() => backendCall("detect_model_path", { provider: "builtin" }));
}

async function serverModelsFolder(): Promise<string | null> {
  const override = useSettingsStore.getState().settings.hfDownloadPathOverride?.trim();
  if (override) return override;
  const slotName = useProviderStore.getState().providers.openai?.name || "LM Studio";
  return pathOrNull(() => backendCall("detect_model_path", { provider: slotName }));
}

export interface StarterInstall {
  kind: BackendKind;
  models: readonly OnboardingModel[];
  alreadyInstalled: readonly string[];
  onDownloading(model: OnboardingModel | null): void;
  onPullProgress?(model: OnboardingModel, completed: number, total: number): void;
  onInstalled(model: OnboardingModel): void;
  onError(text: string): void;
  sleep?: (ms: number) => Promise<void>;
}

async function activateOnEngine(filename: string): Promise<string | null> {
  const name = engineModelName(filename);
  const key = composeModelKey("openai", name);
  let found: boolean;
  try {
    found = await activateBuiltinModel(key);
  } catch (error) {
    return `Model downloaded, but the Velto Engine failed to start: ${errorMessage(error)}`;
  }
  if (!found) return `Model downloaded, but the Velto Engine did not find ${filename} in its model folder.`;
  useModelStore.getState().setActiveModel(key);
  return null;
}

async function pullForOllama(model: OnboardingModel, job: StarterInstall): Promise<void> {
  const reference = hfAddressToOllamaName(model.url);
  if (!reference) throw new Error(`Cannot derive an Ollama reference for ${model.name}. Try LM Studio instead.`);
  const downloads = useDownloadStore.getState();
  downloads.setMeta(reference, { url: model.url, kind: "ollama" });
  useDownloadStore.setState({
    downloads: { ...useDownloadStore.getState().downloads, [reference]: { filename: reference, status: "connecting", progress: 0, total: 0, speed: 0, error: null } },
  });
  const pull = pullModelDesktop(reference, (data) => {
    if (data.error) return;
    const total = typeof data.total === "number" ? data.total : 0;
    const completed = typeof data.completed === "number" ? data.completed : 0;
    if (total > 0) job.onPullProgress?.(model, completed, total);
  });
  try {
    await pull.promise;
  } catch (error) {
    const downloads = useDownloadStore.getState().downloads;
    useDownloadStore.setState({ downloads: { ...downloads, [reference]: { ...downloads[reference], status: "error", error: errorMessage(error) } } });
    throw error;
  }
  useDownloadStore.getState().markComplete(reference);
}

// Returns the labels that were installed; failures reach `onError` and the
// next starter still installs.
export async function installStarters(job: StarterInstall): Promise<OnboardingModel[]> {
  const sleep = job.sleep ?? defaultSleep;
  const installed: OnboardingModel[] = [];
  if (job.kind === "ollama" && isDesktopShell() && !(await reachOllama(sleep))) {
    job.onError(OLLAMA_UNREACHABLE_TEXT);
    return installed;
  }
  let folder: string | null = null;
  if (job.kind === "builtin") {
    folder = await engineModelsFolder();
    if (!folder) {
      job.onError(ENGINE_FOLDER_TEXT);
      return installed;
    }
  } else if (job.kind === "openai-compat") {
    folder = await serverModelsFolder();
    if (!folder) {
      job.onError(SERVER_FOLDER_TEXT);
      return installed;
    }
  }
  for (const model of job.models) {
    if (job.alreadyInstalled.includes(model.id)) continue;
    // A starter without an address is a failure to report, never a silent skip.
    if (!model.url || !model.file) {
      job.onError(`Download failed for ${model.name}: ${NO_ADDRESS_TEXT}`);
      continue;
    }
    job.onDownloading(model);
    try {
      if (job.kind === "ollama") {
        await pullForOllama(model, job);
      } else if (job.kind === "builtin") {
        const files = starterFiles(model);
        await downloadModelFiles(files, folder!, model.name);
        await waitForDownload(model.file, sleep);
        if (files.length > 1) {
          try {
            await waitForDownload(files[1].filename, sleep);
          } catch {
            job.onError(`${model.name} is installed, but its image part did not download. You can add it later under Models, Installed.`);
          }
        }
        const failure = await activateOnEngine(model.file);
        if (failure) job.onError(failure);
      } else {
        await downloadModelFiles(starterFiles(model), serverTargetFolder(folder!, model.url), model.name);
      }
      installed.push(model);
      job.onInstalled(model);
    } catch (error) {
      job.onError(`Download failed for ${model.name}: ${errorMessage(error)}`);
    }
  }
  job.onDownloading(null);
  if (job.kind === "builtin" && installed.length > 1) {
    const largest = installed.reduce((best, model) => (model.gb > best.gb ? model : best));
    await activateOnEngine(largest.file).catch(() => null);
  }
  dispatchWindowEvent(MODELS_REFRESH_EVENT);
  return installed;
}

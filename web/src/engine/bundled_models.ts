// The engine's model files as the interface knows them: the last listing
// (name → path, name → training context, the folders scanned), the rows they
// give the model inventory, GGUF picks and imports, and making a file the
// engine's model.
import { isLinux } from "../bridge/shell";
import { modelIdOfKey } from "../providers/model_keys";
import { useSettingsStore } from "../stores/settings_store";
import * as commands from "./engine_commands";
import type { EngineModelFile, EngineTuning } from "./engine_commands";
import { engineTuning, swapBundledModel } from "./engine_client";

export const ENGINE_PROVIDER_NAME = "Velto Engine";

export interface EngineModelRow {
  name: string;
  model: string;
  size?: number;
  type: "text";
  provider: "openai";
  providerName: typeof ENGINE_PROVIDER_NAME;
  effortLevels: ["low", "medium", "high"];
  effortLocal: true;
  path: string;
  supportsVision?: boolean;
  imagePartInstalled?: boolean;
}

const pathByName = new Map<string, string>();
const ctxTrainByName = new Map<string, number>();
let scannedDirs: string[] = [];
let defaultDir: string | null = null;
const statusByDir = new Map<string, string>();

// The setting's extra model folder, trimmed, as a list; the first one is also
// where imports go.
export function customModelDirs(): string[] {
  const folder = String(useSettingsStore.getState().settings.hfDownloadPathOverride ?? "").trim();
  return folder ? [folder] : [];
}

export function lastScanDirs(): string[] {
  return [...scannedDirs];
}

function comparablePath(path: string): string {
  const slashes = path.replace(/\\/g, "/").replace(/\/+$/, "");
  return isLinux() ? slashes : slashes.toLowerCase();
}

// The scanned folder that is the user's extra folder, when the last listing
// reached it.
export function lastCustomScanDir(): string | null {
  const custom = customModelDirs()[0];
  if (!custom) return null;
  const wanted = comparablePath(custom);
  return scannedDirs.find((dir) => comparablePath(dir) === wanted) ?? null;
}

// What the last listing found: the engine's own folder and how the scan of
// the user's extra folder went ("ok", "truncated", "unreachable", "denied",
// "unusable"), or null when it was not scanned.
export interface ModelFolderScan {
  defaultDir: string | null;
  customStatus: string | null;
}

export function lastModelFolderScan(): ModelFolderScan {
  const custom = customModelDirs()[0];
  return { defaultDir, customStatus: custom ? statusByDir.get(custom) ?? null : null };
}

function dirPath(entry: unknown): string | null {
  if (typeof entry === "string") return entry;
  if (entry && typeof entry === "object" && typeof (entry as { path?: unknown }).path === "string") {
    return (entry as { path: string }).path;
  }
  return null;
}

// Lists the engine's model files (with the extra folders) and refills the
// caches from the answer. Failures reach the caller.
export async function listBundledModels(): Promise<EngineModelFile[]> {
  const answer = await commands.listBundledModels(customModelDirs());
  const files = Array.isArray(answer?.models) ? answer.models : [];
  pathByName.clear();
  ctxTrainByName.clear();
  for (const file of files) {
    if (!file || typeof file.name !== "string" || typeof file.path !== "string") continue;
    pathByName.set(file.name, file.path);
    if (typeof file.ctx_train === "number" && file.ctx_train > 0) ctxTrainByName.set(file.name, file.ctx_train);
  }
  const dirs = Array.isArray(answer?.dirs) ? answer.dirs : [];
  scannedDirs = dirs.map(dirPath).filter((dir): dir is string => dir !== null);
  defaultDir = typeof answer?.dir === "string" && answer.dir ? answer.dir : null;
  statusByDir.clear();
  for (const entry of dirs) {
    const path = dirPath(entry);
    const status = entry && typeof entry === "object" ? (entry as { status?: unknown }).status : undefined;
    if (path && typeof status === "string") statusByDir.set(path.trim(), status);
  }
  return files;
}

// Training context of a model key's file from the last listing.
export function bundledCtxTrain(modelKey: string): number | null {
  return ctxTrainByName.get(modelIdOfKey(modelKey)) ?? null;
}

const EMBEDDING_NAME = /embed|nomic-embed|bge-|e5-|gte-|sentence-/;

export function isEmbeddingGgufName(name: string): boolean {
  return EMBEDDING_NAME.test(String(name ?? "").toLowerCase());
}

// The inventory rows of the engine's chat model files; embedding files are
// left out.
export function bundledToAIModels(files: EngineModelFile[]): EngineModelRow[] {
  const rows: EngineModelRow[] = [];
  for (const file of files) {
    if (!file || typeof file.name !== "string" || isEmbeddingGgufName(file.name)) continue;
    const row: EngineModelRow = {
      name: "openai::" + file.name,
      model: file.name,
      type: "text",
      provider: "openai",
      providerName: ENGINE_PROVIDER_NAME,
      effortLevels: ["low", "medium", "high"],
      effortLocal: true,
      path: file.path,
    };
    if (typeof file.size === "number") row.size = file.size;
    if (typeof file.vision === "boolean") row.supportsVision = file.vision;
    if (typeof file.imagePart === "boolean") row.imagePartInstalled = file.imagePart;
    rows.push(row);
  }
  return rows;
}

// ---- model files: delete, import ------------------------------------------------

export function deleteBundledModel(path: string): Promise<{ deleted: number; bytes: number }> {
  return commands.deleteBundledModel(path, customModelDirs());
}

export function listImportableModels(): Promise<{ candidates: unknown[] }> {
  return commands.listImportableModels(customModelDirs()[0] ?? null);
}

export function importLocalModel(path: string, name: string): Promise<unknown> {
  return commands.importLocalModel(path, name, customModelDirs()[0] ?? null);
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function ggufImportName(path: string): string {
  return fileName(path).replace(/\.gguf$/i, "");
}

export const NOT_GGUF_TEXT = "That is not a GGUF file. Pick a file that ends in .gguf.";
export const IMAGE_PART_TEXT =
  "This is the image part of a vision model, not the model. Pick the model file next to it; Velto AI brings the image part along.";
export const SPLIT_FILE_TEXT =
  "This model is split into several files. Put all parts into the Velto Engine folder (Settings, AI Backends, Model Storage) and Velto AI lists it from there.";

// Why a picked file cannot be imported as a model, or null when it can.
export function ggufPickProblem(path: string): string | null {
  const name = fileName(path).toLowerCase();
  if (!name.endsWith(".gguf")) return NOT_GGUF_TEXT;
  if (name.includes("mmproj")) return IMAGE_PART_TEXT;
  if (/-\d{5}-of-\d{5}\.gguf$/.test(name)) return SPLIT_FILE_TEXT;
  return null;
}

// Lets the user pick a GGUF file and imports it; answers the imported name,
// or null when nothing was picked.
export async function addGgufFile(): Promise<string | null> {
  const picked = await commands.pickGgufFile();
  if (typeof picked !== "string" || !picked) return null;
  const problem = ggufPickProblem(picked);
  if (problem) throw new Error(problem);
  const name = ggufImportName(picked);
  await importLocalModel(picked, name);
  return name;
}

// ---- activation -----------------------------------------------------------------

const runningSwaps = new Map<string, Promise<boolean>>();

// Makes the engine serve the file of a model key. Calls for the same path and
// tuning share one swap; false when no file of that name is known.
export async function activateBuiltinModel(modelKey: string, tuning?: EngineTuning): Promise<boolean> {
  const name = modelIdOfKey(modelKey);
  let path = pathByName.get(name);
  if (!path) {
    await listBundledModels();
    path = pathByName.get(name);
  }
  if (!path) return false;
  const chosen = engineTuning(tuning);
  const key = JSON.stringify([path, chosen]);
  const running = runningSwaps.get(key);
  if (running) return running;
  const swap = swapBundledModel(path, chosen).then(() => true);
  runningSwaps.set(key, swap);
  const clear = () => {
    if (runningSwaps.get(key) === swap) runningSwaps.delete(key);
  };
  swap.then(clear, clear);
  return swap;
}

export function resetBundledModelsForTests(): void {
  pathByName.clear();
  ctxTrainByName.clear();
  scannedDirs = [];
  defaultDir = null;
  statusByDir.clear();
  runningSwaps.clear();
}

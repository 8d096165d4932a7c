// What the Model Manager's buttons do: move a model to the Trash (or remove
// it through Ollama), and download a catalogue item through the download
// manager. Downloads keep running when the view closes; their state lives in
// the download store (single files) and in `useGetNewJobs` (ComfyUI bundles
// and voices, which run as one job each).
import { create } from "zustand";
import { MODELS_REFRESH_EVENT, dispatchWindowEvent } from "../app/events";
import { backendCall } from "../bridge/backend";
import { refreshComfyModels } from "../comfy/catalogue";
import { downloadManagerDeps, installFiles, InstallCancelled } from "../create/catalogue";
import { downloadModelFiles, type DownloadFile } from "../downloads/download_store";
import { bundledEngineStatus } from "../engine/engine_client";
import { imagePartFileName } from "../models/image_part";
import { samePath } from "../models/image_part_install";
import { removeModel } from "../models/use_models";
import { engineModelsFolder, ENGINE_FOLDER_TEXT } from "../onboarding/starters";
import { downloadPiperVoice } from "../voice/piper_voices";
import type { GetNewItem } from "./catalogue";
import type { InstalledEntry } from "./installed";

export const LOADED_MODEL_TEXT =
  "This model is loaded in the Velto Engine right now. Stop the engine or switch to another model, then delete it.";
export const ALREADY_GONE_TEXT = (name: string) => `${name} was already gone from its folder. The list is up to date now.`;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

function refreshLists(): void {
  dispatchWindowEvent(MODELS_REFRESH_EVENT);
}

async function trash(args: { filename: string; destDir?: string; subfolder?: string }): Promise<{ missing: boolean }> {
  const answer = (await backendCall("trash_model_file", args)) as { missing?: unknown } | null;
  return { missing: answer?.missing === true };
}

async function servedByEngine(path: string): Promise<boolean> {
  try {
    const status = await bundledEngineStatus();
    return Boolean(status?.running && status.model_path && samePath(status.model_path, path));
  } catch {
    return false;
  }
}

// Moves an entry to the Trash (a GGUF file takes its image part along, if it
// has one), or
// removes an Ollama model. Answers a note to show, or null; fails with the
// sentence to show.
export async function removeEntry(entry: InstalledEntry): Promise<string | null> {
  const removal = entry.removal;
  let note: string | null = null;
  switch (removal.kind) {
    case "none":
      throw new Error(removal.reason);
    case "ollama":
      await removeModel(removal.name);
      break;
    case "file": {
      if (entry.path && (await servedByEngine(entry.path))) throw new Error(LOADED_MODEL_TEXT);
      const { missing } = await trash({ filename: removal.filename, destDir: removal.destDir });
      if (missing) note = ALREADY_GONE_TEXT(removal.filename);
      // Its image part goes along; the answer says "missing" when it has none.
      if (/\.gguf$/i.test(removal.filename)) await trash({ filename: imagePartFileName(removal.filename), destDir: removal.destDir });
      break;
    }
    case "comfy": {
      const { missing } = await trash({ filename: removal.filename, subfolder: removal.subfolder });
      if (missing) note = ALREADY_GONE_TEXT(entry.fileName);
      void refreshComfyModels(1);
      break;
    }
  }
  refreshLists();
  return note;
}

// ---- downloads ------------------------------------------------------------------

export interface GetNewJob {
  running: boolean;
  status: string;
  error: string | null;
  done: boolean;
  controller: AbortController | null;
}

interface JobsState {
  jobs: Record<string, GetNewJob>;
  patch: (id: string, change: Partial<GetNewJob>) => void;
  clear: (id: string) => void;
}

export const useGetNewJobs = create<JobsState>()((set, get) => ({
  jobs: {},
  patch: (id, change) => {
    const before = get().jobs[id] ?? { running: false, status: "", error: null, done: false, controller: null };
    set({ jobs: { ...get().jobs, [id]: { ...before, ...change } } });
  },
  clear: (id) => {
    const jobs = { ...get().jobs };
    delete jobs[id];
    set({ jobs });
  },
}));

export const CANCELLED_TEXT = "Cancelled. Files that finished are kept; press Download to continue.";

// The files a chat item downloads: the model, and its image part when asked for.
export function ggufFiles(item: Extract<GetNewItem, { kind: "gguf" }>, withImagePart: boolean): DownloadFile[] {
  return withImagePart && item.imagePart ? [item.model, item.imagePart] : [item.model];
}

// Starts a catalogue item. Chat models go to the built-in engine's folder as
// single files of the download store; ComfyUI bundles run the installer loop
// (one file after another, resuming dropped connections); voices ask the
// backend. Fails with the sentence to show.
export async function startItem(item: GetNewItem, options: { withImagePart?: boolean } = {}): Promise<void> {
  const jobs = useGetNewJobs.getState();
  if (item.kind === "gguf") {
    const folder = await engineModelsFolder();
    if (!folder) throw new Error(ENGINE_FOLDER_TEXT);
    await downloadModelFiles(ggufFiles(item, options.withImagePart ?? true), folder, item.title);
    return;
  }
  if (jobs.jobs[item.id]?.running) return;
  const controller = new AbortController();
  jobs.patch(item.id, { running: true, status: "Starting…", error: null, done: false, controller });
  try {
    if (item.kind === "voice") await downloadPiperVoice(item.voice);
    else {
      await installFiles(item.files, downloadManagerDeps((status) => useGetNewJobs.getState().patch(item.id, { status }), controller.signal));
      void refreshComfyModels(1);
      dispatchWindowEvent("comfyui-model-downloaded");
    }
    useGetNewJobs.getState().patch(item.id, { running: false, done: true, status: "", controller: null });
    refreshLists();
  } catch (error) {
    const text = error instanceof InstallCancelled ? CANCELLED_TEXT : errorText(error);
    useGetNewJobs.getState().patch(item.id, { running: false, error: text, status: "", controller: null });
  }
}

export function cancelItem(id: string): void {
  useGetNewJobs.getState().jobs[id]?.controller?.abort();
}

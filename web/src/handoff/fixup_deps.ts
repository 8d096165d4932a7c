// What the fix-up runner does on this machine: the question in the Create
// store's dialog, downloads through the download manager into ComfyUI's
// model folders, the remote ComfyUI target, the ComfyUI update, and the
// refresh of ComfyUI's model lists.
import { backendCall } from "../bridge/backend";
import { checkComfyConnection, clearNodeCache, readComfyFolderLists, refreshComfyModels } from "../comfy/catalogue";
import { useComfyInstallStore } from "../comfy/install_store";
import type { CatalogueFile } from "../comfy/models/video";
import { abortableSleep, installFiles, waitForComfyListing } from "../create/catalogue/installer";
import { catalogueFiles } from "../create/catalogue/lists";
import { useCreateStore, type FixupPrompt } from "../create/create_store";
import { modelDownloadProgress, startModelDownload, stopModelDownload, useDownloadStore } from "../downloads/download_store";
import type { FixupDependencies, FixupQuestion, MissingFile, RemoteComfyTarget } from "./fixups";

export const WAITING_FOR_ANSWER_TEXT = "Waiting for your answer in the dialog…";
export const UPDATING_COMFY_TEXT = "Updating ComfyUI…";
export const UPDATE_DID_NOT_FINISH_TEXT = "Updating ComfyUI did not finish.";
export const UPDATED_BUT_DOWN_TEXT = "ComfyUI was updated but did not come back up. Start it from Settings and hit Create again.";
export const UPDATE_POLL_MS = 2_000;
export const COMEBACK_CHECKS = 90;
export const COMEBACK_CHECK_MS = 2_000;

export interface FixupTimings {
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

// One question at a time: a second render that needs a fix-up while the
// dialog is open waits for its turn instead of replacing the first question,
// whose render would otherwise wait for an answer that never comes.
let dialogTurns: Promise<unknown> = Promise.resolve();

function showQuestion(question: FixupQuestion, signal?: AbortSignal): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    let done = false;
    const finish = (answer: boolean) => {
      if (done) return;
      done = true;
      signal?.removeEventListener("abort", onAbort);
      if (useCreateStore.getState().fixupPrompt === prompt) useCreateStore.getState().setFixupPrompt(null);
      resolve(answer);
    };
    const onAbort = () => finish(false);
    const prompt: FixupPrompt = { ...question, resolve: (answer) => finish(answer === true) };
    signal?.addEventListener("abort", onAbort, { once: true });
    useCreateStore.getState().setFixupPrompt(prompt);
  });
}

/** Shows the question in the Create store's dialog until it is answered, or false when the run is stopped. */
export function askInDialog(question: FixupQuestion, signal?: AbortSignal): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  const turn = dialogTurns.then(() => showQuestion(question, signal));
  dialogTurns = turn.catch(() => undefined);
  if (!signal) return turn;
  // A run stopped while its question waits for its turn answers no at once.
  return new Promise<boolean>((resolve) => {
    const onAbort = () => resolve(false);
    signal.addEventListener("abort", onAbort, { once: true });
    void turn.then((answer) => {
      signal.removeEventListener("abort", onAbort);
      resolve(answer);
    });
  });
}

// The SHA-256 the catalogue gives for the file at this address, if any.
function expectedSha256(name: string, url: string): string | undefined {
  return catalogueFiles().find((file) => file.filename === name && file.downloadUrl === url)?.sha256;
}

function asCatalogueFile(file: MissingFile): CatalogueFile {
  const out: CatalogueFile = { filename: file.downloadFilename, folder: file.subfolder ?? "", downloadUrl: file.downloadUrl };
  if (typeof file.sizeGB === "number" && file.sizeGB > 0) out.sizeGB = file.sizeGB;
  const sha256 = expectedSha256(file.downloadFilename, file.downloadUrl ?? "");
  if (sha256) out.sha256 = sha256;
  return out;
}

/** The files ComfyUI does not list in their folders yet (folders it does not report count as listed). */
export async function filesComfyDoesNotList(files: readonly MissingFile[]): Promise<string[]> {
  const lists = await readComfyFolderLists().catch(() => ({}) as Record<string, string[]>);
  return files
    .filter((file) => {
      const listed = lists[file.subfolder ?? ""];
      if (!listed) return false;
      const name = file.downloadFilename;
      return !listed.some((entry) => entry === name || entry.endsWith(`/${name}`) || entry.endsWith(`\\${name}`));
    })
    .map((file) => file.downloadFilename);
}

async function refreshLists(): Promise<void> {
  await refreshComfyModels().catch(() => false);
  clearNodeCache();
}

export function fixupDependencies(status: (text: string) => void, signal?: AbortSignal, timings: FixupTimings = {}): FixupDependencies {
  const sleep = timings.sleep ?? abortableSleep;
  return {
    ask: (question) => {
      status(WAITING_FOR_ANSWER_TEXT);
      return askInDialog(question, signal);
    },

    download: async (files, remote) => {
      const store = useDownloadStore.getState();
      const list = files.map(asCatalogueFile);
      for (const file of list) {
        store.setMeta(file.filename, { url: file.downloadUrl ?? "", subfolder: file.folder, sha256: file.sha256 ?? null });
      }
      store.startPolling();
      await installFiles(list, {
        start: startModelDownload,
        progress: () => {
          // Keeps the store's polling alive while the loop watches.
          useDownloadStore.getState().startPolling();
          return modelDownloadProgress();
        },
        stop: (filename) => stopModelDownload(filename),
        onStatus: status,
        signal,
        sleep,
      });
      if (remote) return;
      const missing = await waitForComfyListing({
        missing: () => filesComfyDoesNotList(files),
        refresh: refreshLists,
        onStatus: status,
        signal,
        sleep,
      });
      if (missing.length > 0) {
        const it = missing.length === 1 ? "it" : "them";
        throw new Error(`Downloaded ${missing.join(", ")}, but ComfyUI does not list ${it} yet. Restart ComfyUI and hit Create again.`);
      }
    },

    remote: async (): Promise<RemoteComfyTarget | null> => {
      try {
        const target = await backendCall("comfy_model_target");
        if (target?.remote === true && typeof target.host === "string" && target.host && typeof target.root === "string" && target.root) {
          return { host: target.host, root: target.root };
        }
      } catch {
        // not remote
      }
      return null;
    },

    updateComfy: async () => {
      status(UPDATING_COMFY_TEXT);
      const store = useComfyInstallStore;
      await store.getState().runUpdate();
      for (;;) {
        const { phase, error, logs } = store.getState();
        if (phase === "error") throw new Error(error || UPDATE_DID_NOT_FINISH_TEXT);
        if (phase === "idle") break;
        if (logs.length > 0) status(logs[logs.length - 1]);
        if (signal?.aborted) throw abortError();
        await sleep(UPDATE_POLL_MS, signal);
      }
      for (let check = 0; check < COMEBACK_CHECKS; check++) {
        if (await checkComfyConnection()) return;
        status(`Starting the updated ComfyUI… ${check * (COMEBACK_CHECK_MS / 1000)}s`);
        await sleep(COMEBACK_CHECK_MS, signal);
      }
      throw new Error(UPDATED_BUT_DOWN_TEXT);
    },

    refresh: refreshLists,
  };
}

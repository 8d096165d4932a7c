// "Add image input": downloads a model's image part next to it, and when the
// built-in engine serves that model, loads it again with the image part as
// soon as no run is busy.
import { useEffect, useState } from "react";
import { logger } from "../bridge/logger";
import { MODELS_REFRESH_EVENT, dispatchWindowEvent } from "../app/events";
import { downloadModelFiles, useDownloadStore, type DownloadEntry } from "../downloads/download_store";
import { bundledEngineStatus, engineTuning, swapBundledModel } from "../engine/engine_client";
import {
  IMAGE_PART_CLICK_HINT,
  IMAGE_PART_HINT,
  fileNameOf,
  findImagePartSource,
  imagePartButtonText,
  imagePartFileName,
  shouldOfferImagePart,
  type ImagePartSource,
} from "./image_part";
import { whenIdle } from "./run_state";

export const NO_IMAGE_PART_TEXT = "No image part is known for this model.";
export const IMAGE_PART_FAILED_TEXT = "The image part did not download.";

export interface ImagePartModel {
  path: string;
  imagePartInstalled?: boolean;
  supportsVision?: boolean;
}

export interface ImagePartInstallDeps {
  findSource?: (fileName: string) => Promise<ImagePartSource | null>;
  download?: typeof downloadModelFiles;
  engineStatus?: () => Promise<{ running: boolean; model_path: string | null }>;
  swap?: (path: string) => Promise<unknown>;
  whenIdle?: (callback: () => void) => () => void;
}

// Model paths compare with "/" separators; this file system tells case apart.
export function samePath(a: string, b: string): boolean {
  return a.replace(/\\/g, "/") === b.replace(/\\/g, "/");
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

const watched = new Set<string>();

async function reloadIfServed(modelPath: string, deps: ImagePartInstallDeps): Promise<void> {
  let status;
  try {
    status = await (deps.engineStatus ?? bundledEngineStatus)();
  } catch (error) {
    logger.warn("[image-part] could not ask the engine after the image part arrived", { error: String(error) });
    return;
  }
  if (!status?.running || !status.model_path || !samePath(status.model_path, modelPath)) return;
  (deps.whenIdle ?? whenIdle)(() => {
    const swap = deps.swap ?? ((path: string) => swapBundledModel(path, engineTuning()));
    void swap(modelPath)
      .then(() => dispatchWindowEvent(MODELS_REFRESH_EVENT))
      .catch((error: unknown) => logger.warn("[image-part] the model could not be loaded again with its image part", { error: String(error) }));
  });
}

// Watches the image part's download once: an error ends the watch; on
// completion the model list refreshes and a served model is reloaded.
function watchDownload(partName: string, modelPath: string, deps: ImagePartInstallDeps): void {
  if (watched.has(partName)) return;
  watched.add(partName);
  const stop = useDownloadStore.subscribe((state) => {
    const entry = state.downloads[partName];
    if (!entry || (entry.status !== "complete" && entry.status !== "error" && entry.status !== "cancelled")) return;
    stop();
    watched.delete(partName);
    if (entry.status !== "complete") return;
    dispatchWindowEvent(MODELS_REFRESH_EVENT);
    void reloadIfServed(modelPath, deps);
  });
}

export async function installImagePart(modelPath: string, label: string, deps: ImagePartInstallDeps = {}): Promise<void> {
  const fileName = fileNameOf(modelPath);
  const source = await (deps.findSource ?? findImagePartSource)(fileName);
  if (!source?.url) throw new Error(NO_IMAGE_PART_TEXT);
  const partName = imagePartFileName(fileName);
  watchDownload(partName, modelPath, deps);
  await (deps.download ?? downloadModelFiles)(
    [{ url: source.url, filename: partName, expectedBytes: source.sizeBytes || null, sha256: source.sha256 || null }],
    folderOf(modelPath),
    label,
  );
}

export function resetImagePartWatchesForTests(): void {
  watched.clear();
}

export interface ImagePartOffer {
  offer: boolean;
  label: string;
  title: string;
  downloading: boolean;
  percent: number | null;
  loadedWithout: boolean;
  error: string | null;
  add: () => void;
}

function isRunning(entry: DownloadEntry | undefined): boolean {
  return entry !== undefined && ["connecting", "downloading", "pausing", "paused"].includes(entry.status);
}

export function useImagePartOffer(model: ImagePartModel | null | undefined, label: string): ImagePartOffer {
  const fileName = model ? fileNameOf(model.path) : "";
  const partName = fileName ? imagePartFileName(fileName) : "";
  const entry = useDownloadStore((s) => (partName ? s.downloads[partName] : undefined));
  const [source, setSource] = useState<ImagePartSource | null | undefined>(undefined);
  const [installError, setInstallError] = useState<string | null>(null);

  const wanted = model?.imagePartInstalled === false;
  useEffect(() => {
    if (!wanted || !fileName) return;
    let live = true;
    void findImagePartSource(fileName).then((found) => live && setSource(found));
    return () => {
      live = false;
    };
  }, [wanted, fileName]);

  const downloading = isRunning(entry);
  const error = entry?.status === "error" ? entry.error || IMAGE_PART_FAILED_TEXT : installError;
  return {
    offer: wanted && !downloading && shouldOfferImagePart(false, source),
    label: imagePartButtonText(source),
    title: IMAGE_PART_HINT + IMAGE_PART_CLICK_HINT,
    downloading,
    percent: downloading && entry && entry.total > 0 ? Math.floor((entry.progress / entry.total) * 100) : null,
    loadedWithout: model?.imagePartInstalled === true && model.supportsVision === false,
    error,
    add: () => {
      if (!model) return;
      setInstallError(null);
      installImagePart(model.path, label).catch((e: unknown) => setInstallError(e instanceof Error ? e.message : String(e)));
    },
  };
}

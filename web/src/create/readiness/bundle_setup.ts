// One-click setup of a starter model bundle: ComfyUI brought up, the bundle
// of the kind chosen, its node packs installed, its files downloaded one by
// one with resume, and a wait until ComfyUI lists them (restarting ComfyUI
// once when it does not). On a Mac the Mac engine set-up runs instead.
import { backendCall } from "../../bridge/backend";
import { readComfyFolderLists } from "../../comfy/catalogue";
import { restartComfyUI } from "../../comfy/restart";
import { bundleForVideoIntent, type CatalogueBundle, type CatalogueFile } from "../../comfy/models/video";
import { installMlxStack } from "../../mac/mlx_install";
import { useDownloadStore } from "../../downloads/download_store";
import { NODES_RESTART_FAILED, installNodePacks, missingNodePacks } from "../../downloads/node_pack_installs";
import { abortableWait } from "../../utils/abortable_wait";
import {
  downloadManagerDeps,
  expectedBytes,
  imageBundles,
  firstUninstallable,
  installFiles,
  InstallCancelled,
  missingAddressText,
  motionBundles,
  musicBundles,
  talkingBundles,
  upscaleBundles,
  videoBundles,
  waitForComfyListing,
} from "../catalogue";
import { isRenderInFlight } from "../run";
import { useCreateStore } from "../create_store";
import { bringComfyUp, ROUND_MS } from "./comfy_up";
import { comebackText, COMEBACK_ROUNDS } from "./capability_setup";
import { inventoryDeps } from "./inventory_deps";
import type { BundleKind, SetupStatusListener } from "./types";

export const MAC_CLOUD_ONLY_TEXT = "This one runs in Velto Cloud on a Mac — local generation covers images and video.";
export const NO_STARTER_TEXT = "No starter bundle available for this intent.";
export const INSTALLING_PACKS_TEXT = "Installing the required node packs. This can take a minute…";
export const RESTARTING_FOR_NODES_TEXT = "Restarting ComfyUI to register the new nodes…";
export const REFRESHING_TEXT = "Refreshing the model list…";
export const WAITING_FOR_RENDER_TEXT = "Waiting for the current render to finish before restarting ComfyUI…";
export const RESTARTING_FOR_FILES_TEXT = "Restarting ComfyUI so it picks up the new files…";
export const BUNDLE_CANCELLED_TEXT = "Cancelled. Files that finished are kept, the one in flight was dropped.";
export const RENDER_WAITS = 120;
export const RENDER_WAIT_MS = 5_000;
export const COMEBACK_UP_ROUNDS = 15;

export const stillUnlistedText = (names: readonly string[]) =>
  `The files downloaded fine, but ComfyUI still does not list ${names.join(", ")}. Either it is reading a different model folder than Velto AI writes to, or it was started outside Velto AI and cannot be restarted from here. The Model Manager shows where the files landed.`;

export interface BundleSetupOptions {
  /** Reads the model inventory again. */
  refreshInventory: () => Promise<void>;
}

const PRECISION_SUFFIX = /[-_](fp8|fp16|fp32|bf16|e4m3fn|e5m2|scaled)$/;

/** A file name as ComfyUI's list and the catalogue are compared: no folder, no extension, lower case, no precision suffix. */
export function listingName(name: string): string {
  let base = name.replace(/\\/g, "/").split("/").pop() ?? name;
  base = base.replace(/\.[^.]+$/, "").toLowerCase();
  while (PRECISION_SUFFIX.test(base)) base = base.replace(PRECISION_SUFFIX, "");
  return base;
}

const STARTERS: Record<Exclude<BundleKind, "video">, () => CatalogueBundle[]> = {
  image: imageBundles,
  audio: musicBundles,
  lipsync: talkingBundles,
  upscale: upscaleBundles,
  motion: motionBundles,
};

/** The starter bundle of a kind; for video the first one that runs the current intent. */
export function starterBundle(kind: BundleKind, intent: string): CatalogueBundle | null {
  if (kind === "video") return bundleForVideoIntent(videoBundles(), intent);
  return STARTERS[kind]()[0] ?? null;
}

interface RoomAnswer {
  fits?: unknown;
  message?: unknown;
}

async function checkRoom(files: readonly CatalogueFile[]): Promise<void> {
  const byFolder = new Map<string, number>();
  for (const file of files) byFolder.set(file.folder, (byFolder.get(file.folder) ?? 0) + (expectedBytes(file) ?? 0));
  for (const [subfolder, requiredBytes] of byFolder) {
    let answer: RoomAnswer | null;
    try {
      answer = (await backendCall("check_download_space", { subfolder, requiredBytes })) as RoomAnswer | null;
    } catch {
      continue; // the download itself reports a full drive
    }
    if (answer?.fits === false) throw new Error(typeof answer.message === "string" && answer.message ? answer.message : "There is not enough free space for this download.");
  }
}

const realSteps = {
  starter: starterBundle,
  bringUp: (onStatus: SetupStatusListener, signal: AbortSignal) => bringComfyUp({ probe: inventoryDeps().probe }, onStatus, signal),
  checkRoom,
  missingPacks: missingNodePacks,
  installPacks: (keys: readonly string[]) => installNodePacks(keys),
  restart: () => restartComfyUI(NODES_RESTART_FAILED),
  download: (files: readonly CatalogueFile[], onStatus: SetupStatusListener, signal: AbortSignal) =>
    installFiles(files, downloadManagerDeps(onStatus, signal)),
  folderLists: readComfyFolderLists,
  renderInFlight: isRenderInFlight,
  wait: abortableWait,
  macSetup: installMlxStack,
};

export type BundleSteps = typeof realSteps;

let steps: BundleSteps = realSteps;

/** For tests: replaces some steps (none restores them all). */
export function setBundleStepsForTests(patch?: Partial<BundleSteps>): void {
  steps = patch ? { ...realSteps, ...patch } : realSteps;
}

async function waitForComeback(rounds: number, label: (seconds: number) => string, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  const { probe } = inventoryDeps();
  for (let round = 1; round <= rounds; round += 1) {
    await steps.wait(ROUND_MS, signal);
    onStatus(label((round * ROUND_MS) / 1000));
    if (await probe().catch(() => false)) return;
  }
}

async function installMissingPacks(bundle: CatalogueBundle, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  const keys = bundle.customNodes ?? [];
  if (keys.length === 0) return;
  const missing = await steps.missingPacks(keys);
  if (missing.length === 0) return;
  onStatus(INSTALLING_PACKS_TEXT);
  await steps.installPacks(missing);
  onStatus(RESTARTING_FOR_NODES_TEXT);
  await steps.restart();
  await waitForComeback(COMEBACK_ROUNDS, comebackText, onStatus, signal);
}

/** The files of folders ComfyUI reports that it does not list yet. */
async function unlisted(files: readonly CatalogueFile[]): Promise<string[]> {
  const lists = await steps.folderLists().catch(() => ({}) as Record<string, string[]>);
  return files
    .filter((file) => {
      const listed = lists[file.folder];
      if (!listed) return false;
      const wanted = listingName(file.filename);
      return !listed.some((entry) => listingName(entry) === wanted);
    })
    .map((file) => file.filename);
}

async function refreshLists(options: BundleSetupOptions): Promise<void> {
  const deps = inventoryDeps();
  await deps.refreshComfyModels().catch(() => false);
  deps.clearNodeCache();
  await options.refreshInventory().catch(() => undefined);
}

async function setupComfyBundle(kind: BundleKind, onStatus: SetupStatusListener, signal: AbortSignal, options: BundleSetupOptions): Promise<void> {
  await steps.bringUp(onStatus, signal);
  const bundle = steps.starter(kind, String(useCreateStore.getState().intent));
  if (!bundle) throw new Error(NO_STARTER_TEXT);
  const files = bundle.files;
  if (files.length === 0) throw new Error(NO_STARTER_TEXT);
  // A file without an address fails the set-up by its name before anything is fetched.
  const unfit = firstUninstallable(files);
  if (unfit) throw new Error(missingAddressText(unfit));
  await steps.checkRoom(files);
  await installMissingPacks(bundle, onStatus, signal);
  if (files.length > 1) useDownloadStore.getState().setBundleGroup(bundle.name ?? bundle.id, files.map((file) => file.filename));
  await steps.download(files, onStatus, signal);

  onStatus(REFRESHING_TEXT);
  await refreshLists(options);
  const listingWait = { missing: () => unlisted(files), refresh: () => refreshLists(options), onStatus, signal, sleep: steps.wait };
  let missing = await waitForComfyListing(listingWait);
  if (missing.length === 0) return;
  if (steps.renderInFlight()) {
    onStatus(WAITING_FOR_RENDER_TEXT);
    for (let round = 0; round < RENDER_WAITS && steps.renderInFlight(); round += 1) await steps.wait(RENDER_WAIT_MS, signal);
  }
  onStatus(RESTARTING_FOR_FILES_TEXT);
  await steps.restart();
  await waitForComeback(COMEBACK_UP_ROUNDS, (s) => `Waiting for ComfyUI to come back up… ${s}s`, onStatus, signal);
  missing = await waitForComfyListing(listingWait);
  if (missing.length > 0) throw new Error(stillUnlistedText(missing));
}

async function setupMacBundle(kind: BundleKind, onStatus: SetupStatusListener, signal: AbortSignal, options: BundleSetupOptions): Promise<void> {
  if (kind !== "image" && kind !== "video" && kind !== "motion") throw new Error(MAC_CLOUD_ONLY_TEXT);
  try {
    await steps.macSetup(kind, onStatus, signal);
  } catch (error) {
    // A cancel only stops showing progress here: the Mac install goes on and the Model Manager follows it.
    if (signal.aborted) return;
    throw error;
  }
  await options.refreshInventory().catch(() => undefined);
}

/** Sets up the starter models of a kind; a cancel ends with its own text. */
export async function installModelBundle(
  kind: BundleKind,
  onStatus: SetupStatusListener,
  signal: AbortSignal,
  options: BundleSetupOptions,
): Promise<void> {
  try {
    if (inventoryDeps().isMac()) await setupMacBundle(kind, onStatus, signal, options);
    else await setupComfyBundle(kind, onStatus, signal, options);
  } catch (error) {
    if (signal.aborted || error instanceof InstallCancelled) throw new Error(BUNDLE_CANCELLED_TEXT);
    throw error;
  }
}

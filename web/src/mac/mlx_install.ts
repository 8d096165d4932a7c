// Complete set-up-and-download sequences for the Mac lanes (image, video,
// music): set up the lane's engine when it is missing, choose a starter
// model, start its download, follow the backend's install status every
// 1.5 s as one progress line, and stop cleanly when the lane is stopped.
import { abortableWait } from "../utils/abortable_wait";
import { formatBytes, gbToBytes } from "../ui/format";
import {
  installVideoEngine,
  installVideoModel,
  knownMemory,
  listMacVideoModels,
  machineMemoryGb,
  modelFitsMemory,
  MOTION_CONTROL_ID,
  MOTION_CONTROL_NAME,
  requiredMemoryGb,
  videoStatus,
  type MacVideoModel,
  type MacVideoStatus,
  type MemoryNeeds,
} from "./mac_media";
import { installMlxImageEngine, installMlxImageModel, listMlxImageModels, mlxStatus, type MlxStatus } from "./mlx_image";
import {
  installMusicEngine,
  lastLogLine,
  musicStatus,
  useMlxInstallStore,
  type InstallKind,
  type InstallLane,
  type InstallRecord,
  INSTALL_KINDS,
} from "./mlx_install_store";

export const INSTALL_POLL_MS = 1500;

export const IMAGE_ENGINE_SETUP_TEXT = "Setting up the image engine (about 3 GB, one time)…";
export const VIDEO_ENGINE_SETUP_TEXT = "Setting up the video engine (one time)…";
export const VIDEO_NEEDS_APPLE_SILICON_TEXT = "Local video generation needs Apple Silicon. Use Velto Cloud for video on this Mac.";
export const MUSIC_NEEDS_APPLE_SILICON_TEXT = "Local music needs a Mac with Apple Silicon.";
export const VIDEO_MEMORY_TITLE = "Local video needs more memory than this Mac has";

/** Thrown by an orchestration whose lane was stopped. */
export class MlxInstallCancelled extends Error {
  constructor() {
    super("Install cancelled.");
    this.name = "MlxInstallCancelled";
  }
}

export type OnLine = (line: string) => void;

/** A model of a Mac catalogue as the install flows read it. */
export interface InstallableModel extends MemoryNeeds {
  id: string;
  name: string;
  family?: string;
  sizeBytes?: number;
  installed?: boolean;
  unfiltered?: boolean;
  requiresImage?: boolean;
  starter?: boolean;
  textEncoderGB?: number;
}

// ---- progress lines -------------------------------------------------------------

/** "{p}% — {done} of {total}" (with " · {speed}/s" while moving), or null without a total. */
export function mlxProgressLine(record: InstallRecord | null | undefined): string | null {
  const total = Number(record?.download_total ?? 0);
  if (!(total > 0)) return null;
  const done = Number(record?.download_progress ?? 0) || 0;
  const percent = Math.min(100, Math.round((done / total) * 100));
  let line = `${percent}% — ${formatBytes(done)} of ${formatBytes(total)}`;
  const speed = Number(record?.download_speed ?? 0);
  if (speed > 0) line += ` · ${formatBytes(speed)}/s`;
  return line;
}

// ---- starter models ---------------------------------------------------------------

export type StarterChoice<T> = { pick: T; reason?: undefined } | { pick: null; reason: "installed" } | { pick: null; reason: "memory"; needGb: number };

/** The model a lane starts with: not installed, not unfiltered, not image-only; fits the memory; the starter, else the smallest. */
export function starterChoice<T extends InstallableModel>(models: T[], memoryGb?: number | null): StarterChoice<T> {
  const candidates = models.filter((model) => !model.installed && !model.unfiltered && !model.requiresImage);
  if (candidates.length === 0) return { pick: null, reason: "installed" };
  const fitting = candidates.filter((model) => modelFitsMemory(model, memoryGb));
  if (fitting.length === 0) {
    return { pick: null, reason: "memory", needGb: Math.min(...candidates.map(requiredMemoryGb)) };
  }
  const starter = fitting.find((model) => model.starter);
  if (starter) return { pick: starter };
  return { pick: fitting.reduce((small, model) => ((model.sizeBytes ?? 0) < (small.sizeBytes ?? 0) ? model : small)) };
}

export function starterPick<T extends InstallableModel>(models: T[], memoryGb?: number | null): T | null {
  return starterChoice(models, memoryGb).pick;
}

// ---- run contexts -------------------------------------------------------------------

interface RunContext {
  lane: InstallLane;
  stopCount: number;
  run: number;
}

let runCounter = 0;

function runContext(lane: InstallLane): RunContext {
  runCounter += 1;
  return { lane, stopCount: useMlxInstallStore.getState().stopCounts[lane], run: runCounter };
}

function stopped(context: RunContext): boolean {
  return useMlxInstallStore.getState().stopCounts[context.lane] !== context.stopCount;
}

/**
 * Sends a start command unless the lane was stopped since the run began; a
 * stop waits for it. A stop that came while it was in flight ends the run
 * here, so the entry the stop removed is not followed again.
 */
async function startCommand<T>(context: RunContext, start: () => Promise<T>): Promise<T> {
  const store = useMlxInstallStore.getState();
  await store.settled(context.lane);
  if (stopped(context)) throw new MlxInstallCancelled();
  const answer = await store.starting(context.lane, start());
  if (stopped(context)) throw new MlxInstallCancelled();
  return answer;
}

/** Follows one install until it is complete; throws its error, or the cancel when it ends any other way. */
async function pollInstall(context: RunContext, kind: InstallKind, label: string, onLine: OnLine, signal?: AbortSignal): Promise<void> {
  for (;;) {
    if (stopped(context)) throw new MlxInstallCancelled();
    let record: InstallRecord | null = null;
    try {
      record = (await INSTALL_KINDS[kind].status()) ?? null;
    } catch {
      record = null;
    }
    if (stopped(context)) throw new MlxInstallCancelled();
    if (record) {
      onLine(mlxProgressLine(record) ?? (lastLogLine(record) || label));
      if (record.status === "error") {
        throw new Error(typeof record.error === "string" && record.error ? record.error : `${label} failed.`);
      }
      if (record.status === "complete") return;
      if (record.status !== "installing") throw new MlxInstallCancelled();
    }
    try {
      await abortableWait(INSTALL_POLL_MS, signal);
    } catch (abort) {
      if (stopped(context)) throw new MlxInstallCancelled();
      throw abort;
    }
  }
}

const ENGINE_STEP = {
  image: { kind: "image-engine", label: "Image engine install", start: installMlxImageEngine },
  video: { kind: "video-engine", label: "Video engine install", start: installVideoEngine },
} as const;

async function engineStep(context: RunContext, lane: "image" | "video", onLine: OnLine, signal?: AbortSignal): Promise<void> {
  const step = ENGINE_STEP[lane];
  const store = useMlxInstallStore.getState();
  store.begin(step.kind, INSTALL_KINDS[step.kind].label, undefined, context.run);
  await startCommand(context, step.start);
  useMlxInstallStore.getState().watch(step.kind);
  await pollInstall(context, step.kind, step.label, onLine, signal);
}

const MODEL_KIND: Record<InstallLane, InstallKind> = { image: "image-model", video: "video-model", music: "music-model" };

function startModel(lane: InstallLane, model: { id: string }, part?: string): () => Promise<unknown> {
  if (lane === "image") return () => installMlxImageModel(model.id);
  if (lane === "video") return () => installVideoModel(model.id, part);
  return () => installMusicEngine();
}

async function modelStep(
  context: RunContext,
  model: { id: string; name: string },
  onLine: OnLine,
  signal?: AbortSignal,
  part?: string,
): Promise<void> {
  const kind = MODEL_KIND[context.lane];
  useMlxInstallStore.getState().begin(kind, model.name, model.id, context.run);
  await startCommand(context, startModel(context.lane, model, part));
  useMlxInstallStore.getState().watch(kind, model.name, model.id);
  await pollInstall(context, kind, `${model.name} download`, onLine, signal);
}

/** Runs an orchestration; on failure its pending entries go and the error is thrown on. */
async function orchestrate<T>(context: RunContext, body: () => Promise<T>): Promise<T> {
  try {
    return await body();
  } catch (error) {
    const store = useMlxInstallStore.getState();
    if (context.lane !== "music") store.abandon(`${context.lane}-engine` as InstallKind, context.run);
    store.abandon(MODEL_KIND[context.lane], context.run);
    throw error;
  }
}

// ---- lane status --------------------------------------------------------------------

async function imageEngineStatus(): Promise<MlxStatus | null> {
  const status = await mlxStatus().catch(() => null);
  if (typeof status?.unsupported === "string" && status.unsupported) throw new Error(status.unsupported);
  return status;
}

async function videoEngineStatus(): Promise<MacVideoStatus | null> {
  const status = await videoStatus().catch(() => null);
  if (status && status.appleSilicon !== true) throw new Error(VIDEO_NEEDS_APPLE_SILICON_TEXT);
  return status;
}

/** Models that bring their own engine: the mflux and enhancer image models, and the LTX-2 MLX video models. */
function needsLaneEngine(lane: InstallLane, model: { family?: string }): boolean {
  if (lane === "image") return model.family !== "mflux" && model.family !== "enhancer";
  if (lane === "video") return model.family !== "ltx_2q";
  return false;
}

function sizeText(bytes: number | undefined): string {
  return formatBytes(bytes ?? 0);
}

// ---- video texts ---------------------------------------------------------------------

/** Why video cannot start here: the smallest starter needs more memory than this Mac has. */
export function videoMemoryText(needGb: number, memoryGb: number | null | undefined): string {
  const have = knownMemory(memoryGb) ? `, and this one has ${Math.round(memoryGb)} GB` : "";
  return `The smallest video model to start with needs a Mac with ${needGb} GB of memory${have}. Nothing is downloaded, because it would not run here. Use Velto Cloud for video on this Mac.`;
}

export type MacVideoSetupPlan =
  | { kind: "memory"; title: string; text: string; memoryGb: number; needGb: number }
  | { kind: "installed"; memoryGb: number }
  | { kind: "install"; pick: MacVideoModel; engineMissing: boolean; totalBytes: number; text: string; memoryGb: number };

/** "about N GB": the download in whole GiB, at least 1. */
function aboutGb(bytes: number): string {
  return `about ${Math.max(1, Math.round(bytes / 2 ** 30))} GB`;
}

/** The video lane's set-up plan for this Mac: its starter choice with the memory and the engine state. */
export async function macVideoSetupPlan(status: MacVideoStatus | null | undefined): Promise<MacVideoSetupPlan> {
  const [models, memoryGb] = await Promise.all([listMacVideoModels(), machineMemoryGb().catch(() => 0)]);
  const choice = starterChoice(models, memoryGb);
  if (choice.reason === "memory") {
    return { kind: "memory", title: VIDEO_MEMORY_TITLE, text: videoMemoryText(choice.needGb, memoryGb), memoryGb, needGb: choice.needGb };
  }
  if (!choice.pick) return { kind: "installed", memoryGb };
  const pick = choice.pick;
  const engineMissing = status?.mlxInstalled !== true;
  const encoderBytes = gbToBytes(Number(pick.textEncoderGB ?? 0));
  const engineBytes = engineMissing ? gbToBytes(pick.family === "ltx_2q" ? 0.5 : 1) : 0;
  const totalBytes = pick.sizeBytes + encoderBytes + engineBytes;
  const encoder = encoderBytes > 0 ? " with its text encoder" : "";
  const text = `This sets up Apple MLX video on this Mac and downloads ${pick.name}${encoder}, ${aboutGb(totalBytes)} in all. Video renders take minutes per clip, not seconds. More models are in Models, under Video.`;
  return { kind: "install", pick, engineMissing, totalBytes, text, memoryGb };
}

// ---- orchestrations --------------------------------------------------------------------

/** Sets up a lane and downloads its starter model: "image", "video" or the video lane's "motion" part. Answers the model, or null when there was nothing to download. */
export async function installMlxStack(
  kind: "image" | "video" | "motion",
  onLine: OnLine,
  signal?: AbortSignal,
): Promise<{ id: string; name: string } | null> {
  const context = runContext(kind === "image" ? "image" : "video");
  return orchestrate(context, async () => {
    if (kind === "image") {
      const status = await imageEngineStatus();
      if (!status?.installed) {
        onLine(IMAGE_ENGINE_SETUP_TEXT);
        await engineStep(context, "image", onLine, signal);
      }
      const catalogue = (await listMlxImageModels()).filter((model) => model.family !== "mflux" && model.family !== "enhancer");
      const pick = starterPick(catalogue);
      if (!pick) return null;
      onLine(`Downloading ${pick.name} (${sizeText(pick.sizeBytes)})…`);
      await modelStep(context, pick, onLine, signal);
      return pick;
    }
    const status = await videoEngineStatus();
    if (kind === "motion") {
      const motion = { id: MOTION_CONTROL_ID, name: MOTION_CONTROL_NAME };
      onLine(`Downloading ${MOTION_CONTROL_NAME}…`);
      await modelStep(context, motion, onLine, signal);
      return motion;
    }
    const [models, memoryGb] = await Promise.all([listMacVideoModels(), machineMemoryGb().catch(() => 0)]);
    const choice = starterChoice(models, memoryGb);
    if (choice.reason === "memory") throw new Error(videoMemoryText(choice.needGb, memoryGb));
    if (!choice.pick) return null;
    if (status?.mlxInstalled !== true && needsLaneEngine("video", choice.pick)) {
      onLine(VIDEO_ENGINE_SETUP_TEXT);
      await engineStep(context, "video", onLine, signal);
    }
    onLine(`Downloading ${choice.pick.name} (${sizeText(choice.pick.sizeBytes)})…`);
    await modelStep(context, choice.pick, onLine, signal);
    return choice.pick;
  });
}

/** Downloads one model of a lane, setting up the lane's engine first when the model needs it and it is missing. */
export async function installMlxModel(
  lane: InstallLane,
  model: InstallableModel,
  onLine: OnLine,
  { engineReady = false, signal }: { engineReady?: boolean; signal?: AbortSignal } = {},
): Promise<void> {
  const context = runContext(lane);
  await orchestrate(context, async () => {
    const store = useMlxInstallStore.getState();
    const needsEngine = needsLaneEngine(lane, model);
    if (lane === "music") {
      store.begin("music-model", model.name, model.id, context.run);
      const status = await musicStatus().catch(() => null);
      if (status && status.appleSilicon !== true) throw new Error(MUSIC_NEEDS_APPLE_SILICON_TEXT);
      await modelStep(context, model, onLine, signal);
      return;
    }
    const engineKind = ENGINE_STEP[lane].kind;
    const modelKind = MODEL_KIND[lane];
    if (!engineReady && needsEngine) store.begin(engineKind, INSTALL_KINDS[engineKind].label, undefined, context.run);
    else store.begin(modelKind, model.name, model.id, context.run);
    const installed =
      lane === "image" ? (await imageEngineStatus())?.installed === true : (await videoEngineStatus())?.mlxInstalled === true;
    if (!installed && needsEngine) {
      store.abandon(modelKind, context.run);
      onLine(lane === "image" ? IMAGE_ENGINE_SETUP_TEXT : VIDEO_ENGINE_SETUP_TEXT);
      await engineStep(context, lane, onLine, signal);
    } else {
      store.abandon(engineKind, context.run);
    }
    await modelStep(context, model, onLine, signal);
  });
}

/** Sets up only a lane's engine. */
export async function installMlxEngine(lane: "image" | "video", signal?: AbortSignal, onLine: OnLine = () => undefined): Promise<void> {
  const context = runContext(lane);
  await orchestrate(context, async () => {
    if (lane === "image") await imageEngineStatus();
    else await videoEngineStatus();
    await engineStep(context, lane, onLine, signal);
  });
}

/** Downloads the Talking Character part of a video model. */
export async function installMlxTalking(model: { id: string; name: string }, onLine: OnLine = () => undefined, signal?: AbortSignal): Promise<void> {
  const context = runContext("video");
  await orchestrate(context, async () => {
    await videoEngineStatus();
    await modelStep(context, { id: model.id, name: `${model.name} Talking Character` }, onLine, signal, "talking");
  });
}

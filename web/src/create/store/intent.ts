// The intent table: what the Create view is making, derived from the lane
// fields, and how switching the intent or the backend changes the store.
import { isMacOS } from "../../bridge/shell";
import type { MacModeFacts } from "../modes/mode_rules";
import { imageDefaults, typeRow, videoDefaults, type TypeDefaults, type VideoKind } from "./defaults";
import type { CreateFields } from "./fields";
import type { CreateBackend, ImageLaneKept, Intent, ModelListEntry } from "./types";

export type Patch = Partial<CreateFields>;
export type LaneState = Pick<CreateFields, "removebg" | "utilityOp" | "cloudOp" | "mode" | "videoSubMode" | "imageSubMode">;

export const LOCAL_UTILITY_OPS: readonly string[] = ["upscale"];
export const LOCAL_LANE_OPS: readonly string[] = ["music", "lipsync", "extend", "motion", "character"];

export function deriveIntent(state: LaneState): Intent {
  if (state.removebg) return "removebg";
  if (state.utilityOp) return state.utilityOp;
  if (state.cloudOp) return state.cloudOp;
  if (state.mode === "video") return state.videoSubMode === "i2v" ? "animate" : "video";
  return state.imageSubMode === "img2img" ? "edit" : "image";
}

/** The slot a cloud operation model is remembered under. */
export function opSlot(state: LaneState & Pick<CreateFields, "characterTab">): string {
  const intent = deriveIntent(state);
  return intent === "character" && state.characterTab === "use" ? "character:use" : intent;
}

export function inImageLane(state: Pick<CreateFields, "mode" | "cloudOp">): boolean {
  return state.mode === "image" && state.cloudOp !== "music";
}

// ---- what the Mac lane can run ----

export function entryEdits(entry: ModelListEntry | undefined): boolean {
  return (entry?.editImages ?? 0) > 0;
}

export function takesStartImage(entry: ModelListEntry): boolean {
  return entry.startImage === "required" || entry.startImage === "optional";
}

export type MacFacts = MacModeFacts;

export function macFacts(state: CreateFields): MacFacts {
  return {
    startImageVideo: state.videoModelList.some(takesStartImage),
    modelEdits: state.imageModelList.some(entryEdits),
    upscaler: state.mlxUpscale,
    musicEngine: state.audioModelList.length > 0,
    motionModel: state.motionModelList.length > 0 || state.videoModelList.some((entry) => entry.mlxVideo?.motion === true),
    talkingTab: state.lipsyncModelList.length > 0 || state.videoModelList.some((entry) => entry.mlxVideo?.talking === "ready"),
  };
}

/** Whether a cloud operation of the store can run on the local lane of a Mac. */
export function macOpRuns(op: string, facts: MacFacts): boolean {
  if (op === "extend") return facts.startImageVideo;
  if (op === "music") return facts.musicEngine;
  if (op === "motion") return facts.motionModel;
  if (op === "lipsync") return facts.talkingTab;
  return true;
}

// ---- applying defaults ----

export function samplingPatch(d: TypeDefaults, withFrames = true): Patch {
  const patch: Patch = { steps: d.steps, cfgScale: d.cfg, sampler: d.sampler, scheduler: d.scheduler, width: d.width, height: d.height };
  if (withFrames && d.frames !== undefined) patch.frames = d.frames;
  if (withFrames && d.fps !== undefined) patch.fps = d.fps;
  return patch;
}

export function videoKindOf(state: Pick<CreateFields, "cloudOp" | "videoSubMode">): VideoKind {
  if (state.cloudOp === "extend") return "extend";
  return state.videoSubMode === "i2v" ? "animate" : "video";
}

function listEntry(list: readonly ModelListEntry[], name: string): ModelListEntry | undefined {
  return list.find((entry) => entry.name === name);
}

export function videoDefaultsPatch(state: CreateFields, kind: VideoKind): Patch {
  if (!state.videoModel) return {};
  const mac = isMacOS() ? listEntry(state.videoModelList, state.videoModel) : undefined;
  return samplingPatch(videoDefaults(state.videoModel, kind, mac));
}

/** The image values to go back to: the kept ones for the same model, else the model's defaults. */
export function restoredImageValues(state: CreateFields): Patch {
  const kept = state.imageLaneKept;
  if (kept && kept.model === state.imageModel) {
    const { model: _model, ...values } = kept;
    return values;
  }
  return samplingPatch(imageDefaults(state.imageModel, state.imageModelType), false);
}

export function keptImageValues(state: CreateFields): ImageLaneKept {
  const { imageModel: model, steps, cfgScale, sampler, scheduler, width, height } = state;
  return { model, steps, cfgScale, sampler, scheduler, width, height };
}

// ---- the Mac edit size rule ----

const SQUARE = 1024;
const EDIT_SQUARE = 1056;

function onMacEditLane(state: CreateFields): boolean {
  return (
    isMacOS() &&
    state.backend === "local" &&
    deriveIntent(state) === "edit" &&
    entryEdits(listEntry(state.imageModelList, state.imageModel))
  );
}

/** Square sizes grow to 1056 on the Mac edit lane and go back to 1024 when leaving it. */
export function macEditSizePatch(before: CreateFields, after: CreateFields): Patch {
  if (!isMacOS()) return {};
  if (onMacEditLane(after)) {
    return after.width === SQUARE && after.height === SQUARE ? { width: EDIT_SQUARE, height: EDIT_SQUARE } : {};
  }
  if (!onMacEditLane(before)) return {};
  const d = imageDefaults(after.imageModel, after.imageModelType);
  if (d.width !== SQUARE || d.height !== SQUARE) return {};
  const patch: Patch = {};
  if (after.width === EDIT_SQUARE && after.height === EDIT_SQUARE) Object.assign(patch, { width: SQUARE, height: SQUARE });
  const kept = after.imageLaneKept;
  if (kept && kept.width === EDIT_SQUARE && kept.height === EDIT_SQUARE) patch.imageLaneKept = { ...kept, width: SQUARE, height: SQUARE };
  return patch;
}

// ---- setIntent ----

const CLEAR_INPUTS: Patch = { source: null, mask: null, sourceSetAt: 0, references: [] };
const BATCH_INTENTS: readonly Intent[] = ["edit", "removebg", "upscale"];

function rowPatch(type: string, fields: "sampling" | "all"): Patch {
  const d = typeRow(type);
  const patch = samplingPatch(d, fields === "all");
  if (fields === "sampling") {
    delete patch.width;
    delete patch.height;
  }
  return patch;
}

function tablePatch(state: CreateFields, intent: Intent, mac: boolean): Patch {
  const local = state.backend === "local";
  switch (intent) {
    case "image":
      return { mode: "image", imageSubMode: "text2img", ...CLEAR_INPUTS };
    case "edit": {
      const patch: Patch = { mode: "image", imageSubMode: "img2img" };
      if (local && mac && !entryEdits(listEntry(state.imageModelList, state.imageModel))) {
        const editor = state.imageModelList.find(entryEdits);
        if (editor) {
          const type = editor.type ?? "unknown";
          Object.assign(patch, { imageModel: editor.name, imageModelType: type }, samplingPatch(imageDefaults(editor.name, type), false));
        }
      }
      return patch;
    }
    case "removebg":
      return { removebg: true, mode: "image", imageSubMode: "img2img", mask: null };
    case "upscale":
      return { utilityOp: "upscale", mode: "image", imageSubMode: "img2img", mask: null };
    case "eraser":
      return { utilityOp: "eraser", mode: "image", imageSubMode: "img2img" };
    case "video":
      return { mode: "video", videoSubMode: "t2v", ...CLEAR_INPUTS, ...videoDefaultsPatch(state, "video") };
    case "animate":
      return { mode: "video", videoSubMode: "i2v", mask: null, ...videoDefaultsPatch(state, "animate") };
    case "character":
      return { cloudOp: "character", mode: "image", imageSubMode: "text2img", ...CLEAR_INPUTS };
    case "lipsync":
      return { cloudOp: "lipsync", mode: "video", videoSubMode: "i2v", mask: null, ...rowPatch("wans2v", "all") };
    case "music":
      return { cloudOp: "music", mode: "image", imageSubMode: "text2img", ...CLEAR_INPUTS, ...rowPatch("ace", "sampling") };
    case "extend":
      return { cloudOp: "extend", mode: "video", videoSubMode: "t2v", ...CLEAR_INPUTS, ...videoDefaultsPatch(state, "extend") };
    case "motion": {
      const patch: Patch = { cloudOp: "motion", mode: "video", videoSubMode: "i2v", mask: null };
      const entry = mac && local ? listEntry(state.motionModelList, state.localOpModel) : undefined;
      if (entry?.mlxVideo) return { ...patch, ...samplingPatch(videoDefaults(entry.name, "motion", entry)) };
      return { ...patch, ...rowPatch("wananimate", "all") };
    }
  }
}

export const INTENTS: readonly Intent[] = [
  "image",
  "edit",
  "removebg",
  "upscale",
  "eraser",
  "video",
  "animate",
  "character",
  "lipsync",
  "music",
  "extend",
  "motion",
];

/** Everything `setIntent` changes, as one patch over the state. */
export function intentPatch(state: CreateFields, intent: Intent, mac = isMacOS()): Patch {
  const before = state;
  const leavingOtherLane = !inImageLane(state);
  let next: CreateFields = { ...state, removebg: false, utilityOp: null, cloudOp: null, error: null };
  if (leavingOtherLane) next = { ...next, ...restoredImageValues(state) };
  next = { ...next, ...tablePatch(next, intent, mac) };
  if (inImageLane(next)) next.imageLaneKept = null;
  else if (inImageLane(state)) next.imageLaneKept = keptImageValues(state);
  if (intent !== deriveIntent(state)) next.cloudImageCount = 1;
  next = { ...next, ...macEditSizePatch(before, next) };
  if (!next.source || !BATCH_INTENTS.includes(intent)) next.batchSources = [];
  return diff(state, next);
}

// ---- setBackend ----

export function backendPatch(state: CreateFields, backend: CreateBackend, mac = isMacOS()): Patch {
  if (backend === state.backend) return {};
  let next: CreateFields = { ...state, backend, error: null };
  if (backend === "local") {
    const facts = macFacts(state);
    const utilityRuns = (op: string) => (mac ? op === "upscale" && facts.upscaler : LOCAL_UTILITY_OPS.includes(op));
    if (next.utilityOp && !utilityRuns(next.utilityOp)) next = { ...next, utilityOp: null, mask: null };
    if (next.cloudOp && !LOCAL_LANE_OPS.includes(next.cloudOp)) next = { ...next, cloudOp: null };
    if (mac && !next.utilityOp && !next.cloudOp) {
      if (next.mode === "image" && next.imageSubMode === "img2img" && !next.removebg) {
        next = { ...next, mask: null };
        if (entryEdits(listEntry(next.imageModelList, next.imageModel))) {
          // Edit stays with the current model.
        } else {
          const editor = next.imageModelList.find(entryEdits);
          if (editor) {
            const type = editor.type ?? "unknown";
            next = { ...next, imageModel: editor.name, imageModelType: type, ...samplingPatch(imageDefaults(editor.name, type), false) };
          } else next = { ...next, imageSubMode: "text2img" };
        }
      }
      if (next.mode === "video" && next.videoSubMode === "i2v" && !facts.startImageVideo) next = { ...next, videoSubMode: "t2v" };
    }
    next = { ...next, ...macEditSizePatch(state, next) };
    if (mac && state.cloudOp && !macOpRuns(state.cloudOp, facts)) {
      next = { ...next, ...intentPatch(next, state.mode === "video" ? "video" : "image", mac) };
    }
  }
  if (deriveIntent(next) !== deriveIntent(state)) next.cloudImageCount = 1;
  return diff(state, next);
}

/** The fields of `next` that differ from `state`. */
export function diff(state: CreateFields, next: CreateFields): Patch {
  const patch: Record<string, unknown> = {};
  for (const key of Object.keys(next) as (keyof CreateFields)[]) {
    if (!Object.is(next[key], state[key])) patch[key] = next[key];
  }
  return patch as Patch;
}

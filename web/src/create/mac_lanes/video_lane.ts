// The Mac video lanes (Video, Animate, Extend, Motion Control, Talking
// Character): the model and input checks, staging, the engine check, the
// frame, size and step rules, and watching the run with its watchdogs.
import { loraFitCheck } from "../../characters/lora_fit";
import { checkPromptSafety, MINOR_SAFETY_TEXT } from "../../cloud/safety";
import { listMacVideoModels, machineMemoryGb, videoStatus, type MacVideoModel } from "../../mac/mac_media";
import { cancelMacVideo, generateMacVideo, macVideoProgress, stageMotionVideo, stageVoice } from "../../mac/mac_media_runs";
import { mlxDisplayName } from "../../mac/mlx_image";
import { macVideoEntry } from "../../mac/mac_video_models";
import { listMlxLoras } from "../../mac/mlx_loras";
import type { CreateState, MacVideoFacts, ModelListEntry } from "../create_store";
import type { PromptRewrite } from "../run/hooks";
import { renderDeps } from "../run/deps";
import { addItem, base64Of, errorText, LaneRefusal, progress, renderTime, runLane, sessionUrl, stagedPath, store } from "./lane_run";
import { DEFAULT_MOTION_PROMPT, fitToSizeGrid, lastProgressReading, talkingPrompt, videoFrames, videoProgress, videoSeconds, videoSteps } from "./rules";

export const MOTION_NOT_INSTALLED_TEXT = "Motion Control is not installed yet. Use Download & install above, then Create again.";
export const NO_VIDEO_MODEL_TEXT = "No video model is installed on this Mac yet. Get one in Models, under Video.";
const HOUR = 3_600_000;
const MINUTE = 60_000;
export const WATCH_MS = 2_000;

/** A video model's facts: its list entry's, completed from the Mac's video catalogue. */
export interface VideoModelFacts extends MacVideoFacts {
  id?: string;
  frameStep?: number;
  negativePrompt?: boolean;
  loras?: boolean;
  sizeGrid?: number;
  minSide?: number;
  maxSide?: number;
  maxPixels?: number;
  maxSteps?: number;
  measuredRunSecondsPerClipSecond?: number;
}

export async function videoFactsFor(entry: ModelListEntry): Promise<VideoModelFacts> {
  const own = { ...(entry.mlxVideo ?? {}) } as VideoModelFacts;
  const id = (entry.id as string | undefined) ?? own.id;
  if (id) return { ...own, id };
  const catalogue: MacVideoModel[] = await listMacVideoModels().catch(() => []);
  const found = catalogue.find((model) => mlxDisplayName(model) === entry.name || model.name === entry.name);
  return found ? ({ ...macVideoEntry(found).mlxVideo, ...own, id: found.id } as VideoModelFacts) : own;
}

function pickModel(state: CreateState): ModelListEntry | string {
  if (state.intent === "lipsync") {
    const talking = state.videoModelList.filter((entry) => entry.mlxVideo?.talking);
    const model = talking.find((entry) => entry.mlxVideo?.talking === "ready") ?? talking[0];
    if (!model) return "Talking Character on a Mac runs on LTX-2.3 Distilled 4-bit. Get it in the Model Manager, then get Talking Character on this tab.";
    if (model.mlxVideo?.talking !== "ready") return "Get Talking Character first, with the button above the voice.";
    return model;
  }
  if (state.intent === "motion") {
    return state.motionModelList.find((entry) => entry.name === state.localOpModel) ?? state.motionModelList[0] ?? MOTION_NOT_INSTALLED_TEXT;
  }
  const model = state.videoModelList.find((entry) => entry.name === state.videoModel);
  if (model) return model;
  return state.videoModelList.length ? "No local video model selected. Pick one from the model picker." : NO_VIDEO_MODEL_TEXT;
}

function startImageOf(state: CreateState): { filename: string; url: string } | null {
  if (state.intent === "extend") {
    const clip = state.extendSource as { filename?: string; url?: string; lastFrame?: { filename?: string; url?: string } } | null;
    const frame = clip?.lastFrame ?? clip;
    return frame?.url ? { filename: frame.filename ?? "", url: frame.url } : null;
  }
  return state.source;
}

async function staged<T>(text: string, stage: () => Promise<T>): Promise<T> {
  try {
    return await stage();
  } catch (error) {
    throw new LaneRefusal(text + errorText(error));
  }
}

export function videoRun(state: CreateState, rewrite: PromptRewrite): Promise<void> {
  return runLane("Generation failed: ", async (run) => {
    const deps = renderDeps();
    const talking = state.intent === "lipsync";
    const motion = state.intent === "motion";
    const picked = pickModel(state);
    if (typeof picked === "string") throw new LaneRefusal(picked);
    if (talking) {
      if (!state.source) throw new LaneRefusal("Add the portrait the character should speak from.");
      if (!state.audioInput) throw new LaneRefusal("Add a voice first. Upload the speech audio.");
      if (checkPromptSafety(state.talkingWords).blocked) throw new LaneRefusal(MINOR_SAFETY_TEXT);
    }
    let prompt = talking ? talkingPrompt(state.talkingWords) : rewrite.prompt;
    if (motion && !prompt.trim()) prompt = DEFAULT_MOTION_PROMPT;
    if (!talking && !prompt.trim()) throw new LaneRefusal("Please enter a prompt.");
    const facts = await videoFactsFor(picked);
    if (!facts.id) throw new LaneRefusal('Unknown MLX video model "' + picked.name + '". Select it again from the picker.');

    const start = startImageOf(state);
    if (state.intent === "animate" && !start) throw new LaneRefusal("Add a start image first.");
    if (state.intent === "extend" && !start) throw new LaneRefusal("Pick the clip to extend first. Its last frame becomes the starting point.");
    if (motion && !state.source) throw new LaneRefusal("Add the character image that should perform the motion.");
    if (motion && !state.videoInput) throw new LaneRefusal("Add the driving video whose motion the character should copy.");
    if (state.intent === "video" && picked.startImage === "required" && !start) {
      throw new LaneRefusal('"' + picked.name + '" needs a start image. Open Animate Image to give it one.');
    }

    const initImage = start ? await staged("Could not prepare the start image: ", () => stagedPath(start)) : undefined;
    const voice = talking ? await staged("Could not prepare the voice: ", async () => stageVoice(await base64Of(state.audioInput!.url))) : undefined;

    let status: Record<string, unknown>;
    try {
      status = (await videoStatus()) as Record<string, unknown>;
    } catch (error) {
      throw new LaneRefusal("Local video status check failed: " + errorText(error));
    }
    if (status.available === false) throw new LaneRefusal("Local video generation is Apple Silicon only.");
    if (!status.mlxInstalled && !status.ltx2MlxInstalled) {
      throw new LaneRefusal("The local video engine is not set up on this Mac yet (a one-time setup is needed before local video works).");
    }
    const installed = Array.isArray(status.installedModels) ? (status.installedModels as unknown[]).map(String) : null;
    if (installed && !installed.includes(facts.id)) throw new LaneRefusal('The local video model "' + picked.name + "\" isn't downloaded yet.");
    if (motion && !status.motionInstalled) throw new LaneRefusal(MOTION_NOT_INSTALLED_TEXT);
    const motionVideo = motion ? await staged("Could not prepare the motion video: ", async () => stageMotionVideo(await base64Of(state.videoInput!.url))) : undefined;

    const fps = facts.fps ?? state.fps;
    const memoryGb = await machineMemoryGb().catch(() => 0);
    const frames = videoFrames(state.frames, facts.frameStep ?? 4, memoryGb, motion);
    const seconds = videoSeconds(frames, fps, !!picked.mlxVideo || facts.fps !== undefined);
    let size = talking && state.source ? { width: state.source.width, height: state.source.height } : { width: state.width, height: state.height };
    if (facts.sizeGrid) {
      size = fitToSizeGrid(size, { sizeGrid: facts.sizeGrid, minSide: facts.minSide, maxSide: facts.maxSide, maxPixels: facts.maxPixels, width: facts.width, height: facts.height });
    }
    const steps = facts.steps ? videoSteps(state.steps, facts.maxSteps ?? facts.steps) : state.steps;
    let loras: { name: string; strength: number }[] = [];
    let runNote = "";
    if (facts.loras && !talking) {
      const listed = (await listMlxLoras().catch(() => null))?.loras?.map((lora) => lora.name) ?? null;
      const fit = loraFitCheck(state.selectedLoras ?? [], listed, String(picked.type ?? "ltx"));
      if (fit.missing.length && listed) store().keepListedLoras(listed);
      loras = fit.use;
      runNote = fit.note.replace(/models\/loras/g, "the LoRA folder");
    }

    store().setProgressPhase("loading-model");
    progress(0, "Starting MLX video generation...");
    if (!talking && state.prompt.trim()) store().addToPromptHistory(state.prompt);
    await run.freeMemory(0);
    if (run.signal.aborted) return;
    const values: Record<string, unknown> = { id: facts.id, prompt, fps, seed: state.seed, steps };
    if (!talking) values.seconds = seconds;
    if (voice) values.audio = voice;
    if (initImage) values.init_image = initImage;
    if (facts.negativePrompt && state.negativePrompt.trim()) values.negative_prompt = state.negativePrompt;
    if (loras.length) values.loras = loras;
    if (facts.sizeGrid) Object.assign(values, size);
    if (motionVideo) values.motion_video = motionVideo;
    let output: string;
    try {
      output = (await generateMacVideo(values)).output;
    } catch (error) {
      throw new LaneRefusal("Failed to start: " + errorText(error));
    }

    const began = deps.now();
    let lastStep: number | null = null;
    let stepSince = began;
    for (;;) {
      await deps.wait(WATCH_MS);
      if (run.signal.aborted) {
        await cancelMacVideo().catch(() => undefined);
        return;
      }
      const now = deps.now();
      const stop = (text: string) => {
        void cancelMacVideo().catch(() => undefined);
        return new Error(text);
      };
      if (now - began >= 4 * HOUR) throw stop("Generation stopped after 4 hours");
      if (lastStep === null && now - began >= 60 * MINUTE) throw stop("Generation timed out after 60 minutes");
      if (lastStep !== null && now - stepSince >= 20 * MINUTE) throw stop("Generation stopped: no new step for 20 minutes");
      const state_ = await macVideoProgress().catch(() => ({}) as Record<string, unknown>);
      const reading = lastProgressReading(Array.isArray(state_.logs) ? (state_.logs as string[]) : []);
      if (reading && reading.step !== lastStep) {
        lastStep = reading.step;
        stepSince = now;
      }
      if (state_.status === "complete") break;
      if (state_.status === "error") throw new Error(typeof state_.error === "string" && state_.error ? state_.error : "local video generation failed");
      store().setProgressPhase("sampling");
      const shown = videoProgress(reading, Math.floor((now - began) / 1000));
      progress(shown.value, shown.text);
    }
    progress(100, "Complete!");
    store().setLastGenTime(renderTime(began));
    const url = output ? await sessionUrl(output, "video/mp4") : undefined;
    addItem({
      type: "video",
      filename: "",
      subfolder: "",
      ...(url ? { dataUrl: url } : {}),
      ...(output ? { localPath: output } : {}),
      model: picked.name,
      modelType: String(picked.type ?? "wan"),
      prompt,
      seed: state.seed,
      steps,
      cfgScale: state.cfgScale,
      width: size.width,
      height: size.height,
      intent: state.intent,
      ...(runNote ? { runNote } : {}),
    });
    store().setProgressPhase("complete");
  });
}

// One agent video render, on one of three roads: the families with their
// own graphs (Wan 2.2, MiniMax H3, LTX 2.5), the classic image-to-video
// models (SVD, FramePack), and text to video on ComfyUI's video backend.
// Clip length, frame rate, size and sampling are held to the model's limits.
import { logger } from "../../bridge/logger";
import { snapToVideoGrid } from "../../comfy";
import { classifyModel, MODEL_TYPE_DEFAULTS, type InventoryRow, type ModelCapabilities } from "../../comfy/models";
import type { RenderRequest } from "../../create/workflows/request";
import type { AgentRenderDeps } from "./deps";
import { budgetMs, capabilitiesOf, seedArg } from "./image_render";
import type { InputImage } from "./input_image";
import { clamp, numberArg, positiveArg, resolveClip, resolveI2VResolution, resolveTunables, textArg, videoFrameReject, type ToolArgs } from "./limits";
import type { RunControl } from "./run_control";
import { submitRender, type SubmittedWorkflow } from "./submit";
import { watchRender } from "./watch";

export const DYNAMIC_VIDEO_FAMILIES: Readonly<Record<string, number>> = { wan22: 169, minimaxh3: 362, ltx25: 242 };

type Defaults = (typeof MODEL_TYPE_DEFAULTS)[keyof typeof MODEL_TYPE_DEFAULTS];

function defaultsOf(family: string): Defaults | undefined {
  return MODEL_TYPE_DEFAULTS[family as keyof typeof MODEL_TYPE_DEFAULTS];
}

/** A given width or height held to 64–2048, then the pair snapped to the video grid. */
export function videoSize(args: ToolArgs, base: { width: number; height: number }): { width: number; height: number } {
  const width = positiveArg(args.width);
  const height = positiveArg(args.height);
  return snapToVideoGrid(
    width !== undefined ? clamp(Math.round(width), 64, 2048) : base.width,
    height !== undefined ? clamp(Math.round(height), 64, 2048) : base.height,
  );
}

export interface VideoRenderContext {
  /** The last image an agent render made, for when the start image cannot be read. */
  lastImage: string | null;
}

async function startImage(deps: AgentRenderDeps, input: string, context: VideoRenderContext): Promise<InputImage> {
  try {
    return await deps.readInputImage(input);
  } catch (error) {
    if (!context.lastImage) throw error;
    logger.event("vram_handoff.i2v_input_fallback", { input, lastImage: context.lastImage, error: error instanceof Error ? error.message : String(error) });
    return deps.readInputImage(context.lastImage);
  }
}

function baseRequest(prompt: string, args: ToolArgs, model: string, tunables: { steps: number; cfg: number; sampler: string; scheduler: string }): RenderRequest {
  return {
    prompt,
    negativePrompt: typeof args.negativePrompt === "string" ? args.negativePrompt : "",
    model,
    sampler: tunables.sampler,
    scheduler: tunables.scheduler,
    steps: tunables.steps,
    cfgScale: tunables.cfg,
    width: 0,
    height: 0,
    seed: seedArg(args),
    batchSize: 1,
  };
}

function frameLimit(capabilities: ModelCapabilities | null, fallback: number): number {
  const max = capabilities?.frameRange?.max;
  return typeof max === "number" && max > 0 ? max : fallback;
}

function buildThroughFixups(deps: AgentRenderDeps, run: RunControl, request: RenderRequest, family: string) {
  return deps.runWithFixups(
    () => deps.buildDynamicWorkflow(request, family),
    deps.fixupDependencies((status: string) => deps.emitHandoff("loading_image_model", "video", status), run.signal),
  );
}

export async function renderVideo(
  deps: AgentRenderDeps,
  run: RunControl,
  prompt: string,
  model: InventoryRow,
  backend: string,
  args: ToolArgs,
  context: VideoRenderContext,
): Promise<string> {
  const family = classifyModel(model.name);
  const capabilities = await capabilitiesOf(deps, model.name, "video");
  const input = textArg(args.inputImage);
  let workflow: Awaited<ReturnType<AgentRenderDeps["buildDynamicWorkflow"]>>;

  const dynamicLimit = DYNAMIC_VIDEO_FAMILIES[family];
  if (dynamicLimit !== undefined) {
    const image = input ? await startImage(deps, input, context) : null;
    const refusal = videoFrameReject(model.name, args, capabilities);
    if (refusal) return refusal;
    const defaults = defaultsOf(family)!;
    const clip = resolveClip(args, { defFps: defaults.fps, defFrames: defaults.frames, maxFrames: frameLimit(capabilities, dynamicLimit) });
    const tunables = resolveTunables(args, capabilities, defaults);
    if (tunables.reject) return `Cannot generate: ${tunables.reject}`;
    const base = image ? resolveI2VResolution(family, image.width, image.height) : { width: defaults.width, height: defaults.height };
    const request: RenderRequest = { ...baseRequest(prompt, args, model.name, tunables), ...videoSize(args, base), ...clip };
    if (image) request.inputImage = image.name;
    run.throwIfCancelled();
    workflow = await buildThroughFixups(deps, run, request, family);
    logger.event("vram_handoff.video.submit", { model: model.name, mode: image ? "i2v" : "t2v", family, steps: request.steps, cfg: request.cfgScale });
  } else if (input && deps.isI2VModel(model.name)) {
    const image = await startImage(deps, input, context);
    const framepack = family === "framepack";
    const clip = resolveClip(args, {
      defFps: framepack ? 16 : 8,
      defFrames: framepack ? 49 : 25,
      maxFrames: frameLimit(capabilities, framepack ? 600 : 25),
    });
    const tunables = resolveTunables(args, capabilities, { steps: framepack ? 25 : 20, cfg: 3, sampler: "euler", scheduler: "normal" });
    if (tunables.reject) return `Cannot generate: ${tunables.reject}`;
    const motion = numberArg(args.motionBucketId) ?? numberArg(args.motion_bucket_id);
    const request: RenderRequest = {
      ...baseRequest(prompt, args, model.name, tunables),
      ...videoSize(args, resolveI2VResolution(family, image.width, image.height)),
      ...clip,
      inputImage: image.name,
      motionBucketId: motion !== undefined ? clamp(Math.round(motion), 1, 255) : 90,
    };
    run.throwIfCancelled();
    workflow = await buildThroughFixups(deps, run, request, family);
    logger.event("vram_handoff.video.submit", { model: model.name, i2v: true });
  } else {
    const defaults = defaultsOf(family) ?? MODEL_TYPE_DEFAULTS.wan;
    const clip = resolveClip(args, { defFps: defaults.fps, defFrames: defaults.frames, maxFrames: frameLimit(capabilities, Math.max(defaults.frames, 161)) });
    const tunables = resolveTunables(args, capabilities, defaults);
    if (tunables.reject) return `Cannot generate: ${tunables.reject}`;
    const size = videoSize(args, { width: defaults.width, height: defaults.height });
    run.throwIfCancelled();
    workflow = await deps.buildTxt2VidWorkflow(
      { ...baseRequest(prompt, args, model.name, tunables), ...size, ...clip, negativePrompt: typeof args.negativePrompt === "string" ? args.negativePrompt : undefined },
      backend,
    );
    logger.event("vram_handoff.video.submit", { model: model.name, i2v: false, backend });
  }

  const promptId = await submitRender(deps, run, workflow as SubmittedWorkflow);
  logger.event("vram_handoff.video.submitted", { promptId });
  return watchRender(deps, run, { promptId, prompt, budgetMs: budgetMs(deps, "video") });
}

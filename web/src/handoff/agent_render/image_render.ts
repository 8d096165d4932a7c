// One agent image render: the chosen model's defaults and limits, the size
// (tall for a full figure), an optional start image, the workflow through
// the fix-up runner, then submit and watch.
import { logger } from "../../bridge/logger";
import { classifyModel, hidreamSampling, MODEL_TYPE_DEFAULTS, type InventoryRow, type ModelCapabilities } from "../../comfy/models";
import type { RenderRequest } from "../../create/workflows/request";
import type { AgentRenderDeps } from "./deps";
import { clamp, isFullFigurePrompt, numberArg, portraitSize, positiveArg, resolveTunables, textArg, type ToolArgs } from "./limits";
import type { RunControl } from "./run_control";
import { submitRender, type SubmittedWorkflow } from "./submit";
import { watchRender } from "./watch";

const IMAGE_FILE = /^(?:Image) generated: (.+?\.(?:png|jpe?g|webp)) \(prompt: /i;

export async function capabilitiesOf(deps: AgentRenderDeps, model: string, kind: "image" | "video"): Promise<ModelCapabilities | null> {
  try {
    return await deps.getModelCapabilities(model);
  } catch (error) {
    logger.warn(`vram_handoff.${kind}.caps_failed`, { model, error: String(error) });
    return null;
  }
}

function defaultsFor(family: string, model: string) {
  if (family === "hidream") return { ...MODEL_TYPE_DEFAULTS.hidream, ...hidreamSampling(model) };
  return MODEL_TYPE_DEFAULTS[family as keyof typeof MODEL_TYPE_DEFAULTS] ?? MODEL_TYPE_DEFAULTS.unknown;
}

/** The LoRA names as a list (a text stays whole; the builder splits it) and their strengths. */
export function loraArgs(args: ToolArgs): Pick<RenderRequest, "lora" | "loraStrength"> {
  const out: Pick<RenderRequest, "lora" | "loraStrength"> = {};
  if (textArg(args.lora)) out.lora = args.lora as string;
  else if (Array.isArray(args.lora)) {
    const names = args.lora.filter((name): name is string => typeof name === "string" && !!name.trim());
    if (names.length) out.lora = names;
  }
  if (out.lora === undefined) return out;
  const strength = numberArg(args.loraStrength);
  if (strength !== undefined) out.loraStrength = strength;
  else if (Array.isArray(args.loraStrength)) {
    const strengths = args.loraStrength.filter((value): value is number => numberArg(value) !== undefined);
    if (strengths.length) out.loraStrength = strengths;
  }
  return out;
}

export function imageSize(args: ToolArgs, prompt: string, defaults: { width: number; height: number }): { width: number; height: number } {
  const width = positiveArg(args.width);
  const height = positiveArg(args.height);
  const size =
    width === undefined && height === undefined && !textArg(args.inputImage) && isFullFigurePrompt(prompt)
      ? portraitSize(defaults.width)
      : { width: defaults.width, height: defaults.height };
  if (width !== undefined) size.width = clamp(Math.round(width), 64, 4096);
  if (height !== undefined) size.height = clamp(Math.round(height), 64, 4096);
  return size;
}

export function seedArg(args: ToolArgs): number {
  const seed = numberArg(args.seed);
  return seed !== undefined ? Math.floor(seed) : -1;
}

export interface ImageRenderResult {
  text: string;
  /** The generated image file, for later image-to-video requests. */
  imageFile: string | null;
}

export async function renderImage(deps: AgentRenderDeps, run: RunControl, prompt: string, model: InventoryRow, args: ToolArgs): Promise<ImageRenderResult> {
  const capabilities = await capabilitiesOf(deps, model.name, "image");
  const family = model.type || classifyModel(model.name);
  const defaults = defaultsFor(family, model.name);
  const tunables = resolveTunables(args, capabilities, defaults);
  if (tunables.reject) return { text: `Cannot generate: ${tunables.reject}`, imageFile: null };
  const size = imageSize(args, prompt, defaults);
  const batch = numberArg(args.batchSize) ?? numberArg(args.batch_size);

  const request: RenderRequest = {
    prompt,
    negativePrompt: typeof args.negativePrompt === "string" ? args.negativePrompt : "",
    model: model.name,
    sampler: tunables.sampler,
    scheduler: tunables.scheduler,
    steps: tunables.steps,
    cfgScale: tunables.cfg,
    width: size.width,
    height: size.height,
    seed: seedArg(args),
    batchSize: batch !== undefined ? clamp(Math.round(batch), 1, 8) : 1,
    ...loraArgs(args),
  };
  const encoder = deps.qwenTextEncoder();
  if (encoder && encoder !== "auto") request.qwenTextEncoder = encoder;
  if (textArg(args.vae)) request.vae = args.vae as string;
  const clipSkip = numberArg(args.clipSkip);
  if (clipSkip !== undefined) request.clipSkip = clipSkip;
  if (model.parts) request.modelParts = model.parts;
  const input = textArg(args.inputImage);
  if (input) {
    request.inputImage = (await deps.readInputImage(input)).name;
    const denoise = numberArg(args.denoise);
    request.denoise = denoise !== undefined ? clamp(denoise, 0.05, 1) : 0.6;
  }
  run.throwIfCancelled();

  const workflow = await deps.runWithFixups(
    () => deps.buildDynamicWorkflow(request, family),
    deps.fixupDependencies((status: string) => deps.emitHandoff("loading_image_model", "image", status), run.signal),
  );
  logger.event("vram_handoff.image.submit", { model: model.name, family, steps: request.steps, cfg: request.cfgScale, width: request.width, height: request.height });
  const promptId = await submitRender(deps, run, workflow as SubmittedWorkflow);
  logger.event("vram_handoff.image.submitted", { promptId });
  const text = await watchRender(deps, run, { promptId, prompt, budgetMs: budgetMs(deps, "image") });
  const file = IMAGE_FILE.exec(text)?.[1] ?? null;
  return { text, imageFile: file && !run.isCancelled() ? file : null };
}

/** The render budget of a kind in ms: the setting in minutes, else 5 (image) or 10 (video). */
export function budgetMs(deps: AgentRenderDeps, kind: "image" | "video"): number {
  const minutes = positiveArg(deps.budgetMinutes(kind));
  return (minutes ?? (kind === "image" ? 5 : 10)) * 60_000;
}

// The Mac's picture lanes: Remove Background with the Mac's own vision
// facility, Enhance Image with SeedVR2, and image, edit and character-use
// runs on the MLX image engine.
import { loraFitCheck } from "../../characters/lora_fit";
import { cutOutOnMac, generateMlxImageDataUrl, MAC_CUTOUT_TOOL, MAC_UPSCALE_TOOL, mlxModelIdFor, upscaleOnMac, type MlxImageRequest } from "../../mac/mlx_image";
import { listMlxLoras } from "../../mac/mlx_loras";
import { stageStartImage } from "../../mac/mac_media_runs";
import type { CreateState, ModelListEntry } from "../create_store";
import { enhanceOnMac } from "../enhance";
import type { PromptRewrite } from "../run/hooks";
import { renderDeps } from "../run/deps";
import { addItem, base64Of, LaneRefusal, progress, renderTime, runLane, stagedPath, store } from "./lane_run";
import { localEditModelLimit, macEditMemoryGb, macEditReferencesSent, macEditRoom, macPackGb } from "./edit_images";
import { boxBlurGrey, editResolution, hiresPass, imageCount, imageSeeds, maskBlurRadius, multiImageSize, resolutionForCount, transparentPrompt } from "./rules";
import { encodeGreyPng, readGreyMask } from "./mask_png";

export const NO_CUTOUT_SOURCE_TEXT = "Please add an image to remove its background.";
export const NO_UPSCALER_TEXT = "No local model that enhances images is installed. Install SeedVR2 3B in the Model Manager.";
export const NO_ENHANCE_SOURCE_TEXT = "Please add an image to enhance.";
export const NO_EDIT_MODEL_TEXT = "No local model that edits images is installed. Install Qwen-Image 2.1 in the Model Manager.";
export const NO_PROMPT_TEXT = "Please enter a prompt.";
export const NO_EDIT_SOURCE_TEXT = "Please add a source image first.";
export const MASK_WRITE_FAILED_TEXT = "The mask could not be written.";
/** Model types whose text-to-image runs can ask for a transparent background. */
const TRANSPARENT_TYPES = new Set(["qwenimage", "qwenimage1"]);

export function removeBackground(state: CreateState): Promise<void> {
  return runLane("Remove Background failed: ", async () => {
    if (!state.source) throw new LaneRefusal(NO_CUTOUT_SOURCE_TEXT);
    store().setProgressPhase("sampling");
    progress(30, "Cutting out the subject...");
    const started = renderDeps().now();
    const picture = await cutOutOnMac(await stagedPath(state.source));
    store().setLastGenTime(renderTime(started));
    addToolPicture(state, "cutout-", MAC_CUTOUT_TOOL, picture, { seed: 0, steps: 0 });
    store().setProgressPhase("complete");
    progress(100, "Complete!");
  });
}

export function enhanceImage(state: CreateState): Promise<void> {
  return runLane("Enhance failed: ", async (run) => {
    if (!state.mlxUpscale) throw new LaneRefusal(NO_UPSCALER_TEXT);
    if (!state.source) throw new LaneRefusal(NO_ENHANCE_SOURCE_TEXT);
    const scale = state.macUpscaleScale;
    store().setProgressPhase("loading-model");
    await run.freeMemory(5);
    progress(10, "Loading SeedVR2...");
    const path = await stagedPath(state.source);
    store().setProgressPhase("sampling");
    progress(40, "Enhancing " + scale + "x with MLX...");
    const started = renderDeps().now();
    const picture = await upscaleOnMac(path, { scale, seed: state.seed }, {
      signal: run.signal,
      onStep: (step, steps) => progress(Math.min(95, 40 + Math.round((step / steps) * 55)), "Enhancing " + scale + "x, step " + step + "/" + steps),
    });
    store().setLastGenTime(renderTime(started));
    addToolPicture(state, "enhance-", MAC_UPSCALE_TOOL, picture, { seed: state.seed, steps: picture.steps ?? 1 });
    store().setProgressPhase("complete");
    progress(100, "Complete!");
  });
}

/** A picture made by one of the Mac's image tools, as a gallery item. */
function addToolPicture(
  state: CreateState,
  prefix: string,
  tool: string,
  picture: { dataUrl: string; localPath?: string; width: number; height: number },
  run: { seed: number; steps: number },
): void {
  addItem({
    type: "image",
    filename: prefix + renderDeps().now() + ".png",
    subfolder: "",
    dataUrl: picture.dataUrl,
    ...(picture.localPath ? { localPath: picture.localPath } : {}),
    model: tool,
    toolModel: tool,
    prompt: "",
    seed: run.seed,
    steps: run.steps,
    cfgScale: 0,
    width: picture.width,
    height: picture.height,
    intent: state.intent,
  });
}

function entryOf(state: CreateState): ModelListEntry | undefined {
  return state.imageModelList.find((entry) => entry.name === state.imageModel);
}

/** The images an edit sends (source first) and its sizes; references past the limits stay unsent. */
export function editInputs(state: CreateState, memoryGb: number) {
  const source = state.source!;
  const base = editResolution(source.width, source.height);
  const extra = macEditReferencesSent(state.references.length, localEditModelLimit(state), macEditRoom(source, macPackGb(state), memoryGb));
  const n = 1 + extra;
  const resolution = resolutionForCount(base, n);
  const size = n > 1 ? multiImageSize(resolution, source) : { width: state.width, height: state.height };
  return { images: [source, ...state.references.slice(0, extra)], resolution, size };
}

async function softenedMask(state: CreateState): Promise<string | null> {
  if (!state.mask) return null;
  if (Math.floor(state.growMaskBy) <= 0) return stagedPath(state.mask);
  try {
    const grey = await readGreyMask(state.mask.url);
    const blurred = boxBlurGrey(grey.values, grey.width, grey.height, maskBlurRadius(state.growMaskBy));
    return await stageStartImage(await base64Of(await encodeGreyPng(blurred, grey.width, grey.height)));
  } catch {
    throw new Error(MASK_WRITE_FAILED_TEXT);
  }
}

export function imageRun(state: CreateState, rewrite: PromptRewrite): Promise<void> {
  return runLane("Generation failed: ", async (run) => {
    const edit = state.intent === "edit";
    const entry = entryOf(state);
    if (edit && !((entry?.editImages ?? 0) > 0)) {
      const editor = state.imageModelList.find((candidate) => (candidate.editImages ?? 0) > 0);
      if (!editor) throw new LaneRefusal(NO_EDIT_MODEL_TEXT);
    }
    if (!rewrite.prompt.trim()) throw new LaneRefusal(NO_PROMPT_TEXT);
    if (edit && !state.source) throw new LaneRefusal(NO_EDIT_SOURCE_TEXT);
    const type = String(entry?.type ?? "");
    const transparent = state.transparentBackground && state.intent === "image" && TRANSPARENT_TYPES.has(type);
    let prompt = transparent ? transparentPrompt(rewrite.prompt) : rewrite.prompt;

    store().setProgressPhase("loading-model");
    progress(10, "Starting MLX image generation...");
    if (state.prompt.trim()) store().addToPromptHistory(state.prompt);
    const count = imageCount(state.batchSize);

    let loras: { name: string; strength: number }[] = [];
    let runNote = "";
    if (entry?.mlxLoras) {
      const listed = (await listMlxLoras().catch(() => null))?.loras?.map((lora) => lora.name) ?? null;
      const fit = loraFitCheck(state.selectedLoras ?? [], listed, type);
      if (fit.missing.length && listed) store().keepListedLoras(listed);
      loras = fit.use;
      runNote = fit.note.replace(/models\/loras/g, "the LoRA folder");
    }

    await run.freeMemory(5);
    progress(10, "Starting MLX image generation...");
    const memoryGb = edit ? await macEditMemoryGb().catch(() => 0) : 0;
    const inputs = edit ? editInputs(state, memoryGb) : null;
    const images = inputs ? await Promise.all(inputs.images.map((image) => stagedPath(image))) : [];
    const mask = edit ? await softenedMask(state) : null;

    // The Mac prompt enhancer, when it applies, after the memory is free.
    const enhanced = await enhanceOnMac(prompt, state, images, run.signal);
    const facts: PromptRewrite = enhanced ? { ...rewrite, ...enhanced } : rewrite;
    if (enhanced) {
      prompt = enhanced.prompt;
      progress(10, "Starting MLX image generation...");
    }

    const seeds = imageSeeds(state.seed, count);
    const model = mlxModelIdFor(state.imageModel);
    for (let i = 0; i < count && !run.signal.aborted; i++) {
      const prefix = count > 1 ? "Image " + (i + 1) + " of " + count + ". " : "";
      store().setProgressPhase("sampling");
      progress(40, prefix + "Generating with MLX...");
      const request: MlxImageRequest = { prompt, model, steps: state.steps, seed: seeds[i]!, guidance: state.cfgScale, loras };
      if (state.negativePrompt.trim()) request.negativePrompt = state.negativePrompt;
      if (inputs) Object.assign(request, { images, resolution: inputs.resolution, ...inputs.size, mask, strength: state.editStrength });
      else Object.assign(request, { width: state.width, height: state.height });
      const started = renderDeps().now();
      let picture = await generateMlxImageDataUrl(request, {
        signal: run.signal,
        onStep: (step, steps) => progress(Math.min(95, 10 + Math.round((step / steps) * 85)), prefix + "Step " + step + "/" + steps),
      });
      const pass = !edit && state.hiresFixEnabled && (entry?.editImages ?? 0) > 0 ? hiresPass(picture.width, picture.height, state) : null;
      if (pass && !run.signal.aborted) {
        progress(60, prefix + "HiRes pass at " + pass.width + "×" + pass.height + "...");
        const first = picture.localPath ?? (await stageStartImage(await base64Of(picture.dataUrl)));
        picture = await generateMlxImageDataUrl(
          { prompt, model, steps: pass.steps, seed: seeds[i]!, guidance: state.cfgScale, loras, images: [first], resolution: pass.resolution, width: pass.width, height: pass.height, strength: pass.strength },
          { signal: run.signal, onStep: (step, steps) => progress(Math.min(95, 60 + Math.round((step / steps) * 35)), prefix + "HiRes step " + step + "/" + steps) },
        );
      }
      store().setLastGenTime(renderTime(started));
      addItem({
        type: "image",
        filename: "mlx-" + renderDeps().now() + ".png",
        subfolder: "",
        dataUrl: picture.dataUrl,
        ...(picture.localPath ? { localPath: picture.localPath } : {}),
        model: state.imageModel,
        modelType: type,
        prompt,
        ...(facts.promptOriginal !== undefined ? { promptOriginal: facts.promptOriginal } : {}),
        ...(facts.rewrittenBy !== undefined ? { rewrittenBy: facts.rewrittenBy } : {}),
        ...(facts.improveFailed ? { improveFailed: true } : {}),
        negativePrompt: state.negativePrompt,
        seed: seeds[i]!,
        steps: picture.steps ?? state.steps,
        cfgScale: picture.guidance ?? state.cfgScale,
        width: picture.width,
        height: picture.height,
        intent: state.intent,
        ...(transparent ? { transparent: true } : {}),
        ...(runNote ? { runNote } : {}),
      });
    }
    store().setProgressPhase("complete");
    progress(100, "Complete!");
  });
}

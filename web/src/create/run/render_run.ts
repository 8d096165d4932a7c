// One local render from the press of Create to the gallery: the checks,
// ComfyUI brought up, the chat models unloaded, the workflow built (with
// fix-ups), submitted and watched, the results collected, and, whatever
// happens, the run state reset and the chat models given back.
import { thrownText } from "../../comfy/thrown_text";
import { checkPromptSafety, MINOR_SAFETY_TEXT } from "../../cloud/safety";
import { emptyEvicted, isDeclinedFixup, type EvictedBackends } from "../../handoff";
import { useCreateStore, shotPrompt, type CreateState, type GalleryItem } from "../create_store";
import { renderStallBudgetMs, stallText } from "../modes";
import { isWorkflowUnavailable, type RenderRequest, type Workflow } from "../workflows";
import { upscaleFactorFor, upscaleModelDisplayName, upscaleTargetSize } from "../workflows/graphs";
import { legacyBuilderFits } from "../workflow_builders";
import { loraFitCheck } from "../../characters/lora_fit";
import { restartComfyForRender, RESTART_FAILED_TEXT, UNMANAGED_TEXT } from "./comfy_restart";
import { renderDeps, type RenderDeps } from "./deps";
import { renderHooks, type PromptRewrite } from "./hooks";
import { pickModel, preRunCheck, type ModelPick } from "./model_pick";
import { opRequestFrom, renderRequestFrom, talkingFrames } from "./requests";
import { galleryItemsOf, renderTimeOf, type RunFacts } from "./results";
import { renderTicker } from "./ticker";
import { askVhs, installVhs } from "./vhs";
import { CANCELLED, watchByPolling, watchWithSocket, type Completion } from "./watch";
import { importedWorkflowFor } from "./imported";

export const WS_CONNECT_MS = 3_000;
export const RMBG_FILE = { subfolder: "RMBG", filename: "RMBG-2.0/model.safetensors", expectedBytes: 884_878_856 };
export const rmbgDownloadLabel = () => `Downloading the cutout model (${Math.round(RMBG_FILE.expectedBytes / 1e6)} MB), first run only...`;

class QuietEnd extends Error {
  constructor() {
    super(CANCELLED);
  }
}

interface Run {
  controller: AbortController;
  /** The Mac image lane took this press over. */
  mac?: boolean;
}

export const MAC_STILL_FINISHING_TEXT = "The previous image is still finishing. Try again in a moment.";

let inFlight: Run | null = null;

const store = () => useCreateStore.getState();

function progress(value: number, text: string): void {
  store().setProgress(value, text);
}

function checkpoint(run: Run): void {
  if (run.controller.signal.aborted) throw new QuietEnd();
}

/** The texts a person typed, joined for the safety check. */
function typedTexts(state: CreateState): string {
  return [state.prompt, state.negativePrompt, state.musicLyrics, state.triggerWord, ...(state.videoShots ?? [])].filter(Boolean).join(" ");
}

function nodeClassesOf(workflow: Workflow): Record<string, string> {
  const classes: Record<string, string> = {};
  for (const [id, node] of Object.entries(workflow)) classes[id] = String(node?.class_type ?? "");
  return classes;
}

/** The cutout model the graph's RMBG node names. */
function cutoutModelOf(workflow: Workflow): string | null {
  const node = Object.values(workflow).find((n) => n?.class_type === "RMBG");
  const model = node?.inputs?.model;
  return typeof model === "string" ? model : null;
}

async function fileFromInput(input: { blob?: Blob | null; url: string }): Promise<Blob> {
  if (input.blob) return input.blob;
  const response = await fetch(input.url);
  return response.blob();
}

interface Built {
  workflow: Workflow;
  builder: "dynamic" | "custom" | "legacy";
  width: number;
  height: number;
  request: RenderRequest | null;
  toolModel?: string;
  seed: number;
  steps: number;
  cfgScale: number;
  sampler: string;
  scheduler: string;
  batchSize: number;
  frames: number;
}

async function buildWorkflow(run: Run, deps: RenderDeps, state: CreateState, pick: ModelPick, prompt: string): Promise<Built> {
  const signal = run.controller.signal;
  const fixups = deps.fixupDependencies((label: string) => progress(store().progress, label), signal);
  const withFixups = <T>(build: () => Promise<T>) => deps.runWithFixups(build, fixups);
  const hooks = renderHooks();

  // Enhance Image.
  if (pick.lane === "upscale") {
    progress(5, "Building workflow...");
    const factor = upscaleFactorFor(state.upscaleFactor);
    const source = state.source!;
    const workflow = await withFixups(() =>
      deps.buildLocalUpscaleWorkflow({ image: source.filename, model: pick.model, factor, sourceWidth: source.width, sourceHeight: source.height }),
    );
    const size = upscaleTargetSize(source.width, source.height, factor);
    return { workflow, builder: "dynamic", ...size, request: null, toolModel: upscaleModelDisplayName(pick.model), seed: 0, steps: 0, cfgScale: 0, sampler: "", scheduler: "", batchSize: 1, frames: 0 };
  }

  // Music, talking character and motion.
  if (pick.lane === "music" || pick.lane === "lipsync" || pick.lane === "motion") {
    const request = opRequestFrom(state, pick, prompt);
    if (pick.lane === "lipsync" && state.audioInput) {
      progress(3, "Uploading the voice audio...");
      request.audioFile = await deps.uploadMediaFile(await fileFromInput(state.audioInput), state.audioInput.name);
      const seconds = await deps.mediaDuration(state.audioInput.url, "audio").catch(() => null);
      if (seconds !== null) request.frames = talkingFrames(seconds, request.fps || 16);
    }
    if (pick.lane === "motion" && state.videoInput) {
      progress(3, "Uploading the driving video...");
      request.drivingVideo = await deps.uploadMediaFile(await fileFromInput(state.videoInput), state.videoInput.name);
    }
    checkpoint(run);
    const facts = { seed: request.seed, steps: request.steps, cfgScale: request.cfgScale, sampler: request.sampler, scheduler: request.scheduler, batchSize: 1, frames: request.frames, width: request.width, height: request.height };
    const imported = pick.lane === "motion" ? importedWorkflowFor(deps, pick) : null;
    if (imported && hooks.injectWorkflow) {
      progress(5, `Using workflow: ${imported.name}...`);
      const workflow = await withFixups(() => hooks.injectWorkflow!(imported.workflow, request as unknown as Record<string, unknown>, "motion"));
      return { workflow, builder: "custom", request: null, ...facts };
    }
    progress(5, "Building workflow...");
    const workflow = await withFixups(() => deps.buildLocalOpWorkflow(request));
    return { workflow, builder: "dynamic", request: null, ...facts };
  }

  // Images, Remove Background and video.
  const request = renderRequestFrom(state, pick, prompt, state.selectedLoras ?? []);
  const facts = { seed: request.seed, steps: request.steps, cfgScale: request.cfgScale, sampler: request.sampler, scheduler: request.scheduler, batchSize: request.batchSize, frames: request.frames ?? 0, width: request.width, height: request.height };
  const video = pick.lane === "video";
  const imported = importedWorkflowFor(deps, pick);
  if (imported && hooks.injectWorkflow) {
    progress(5, `Using workflow: ${imported.name}...`);
    const injected = await withFixups(() => hooks.injectWorkflow!(imported.workflow, request, video ? "video" : "image"));
    // Native HiRes applies to the user's image graph as to the built-in one.
    return { builder: "custom", request, ...facts, ...(await withNativeHires(injected, request, state, pick)) };
  }
  progress(5, "Building workflow...");
  let workflow: Workflow;
  let builder: Built["builder"] = "dynamic";
  try {
    workflow = await withFixups(() => deps.buildDynamicWorkflow(request, pick.modelType));
  } catch (error) {
    if (isDeclinedFixup(error) || isWorkflowUnavailable(error) || !legacyBuilderFits(pick.modelType, video)) throw error;
    console.warn("[create] dynamic builder failed, using the legacy builder:", thrownText(error));
    progress(5, "Using legacy builder...");
    builder = "legacy";
    const params = { ...request, negativePrompt: request.negativePrompt, seed: request.seed };
    workflow = video
      ? await withFixups(async () => deps.buildTxt2VidWorkflow({ ...params, frames: request.frames ?? state.frames, fps: request.fps ?? state.fps }, await deps.detectVideoBackend()))
      : await withFixups(() => deps.buildTxt2ImgWorkflow(params, pick.modelType));
  }
  checkpoint(run);

  if (video && builder === "dynamic") {
    const capability = await deps.checkVideoOutputCapability().catch(() => null);
    if (capability?.webpOnly) {
      progress(5, "Waiting for your answer in the dialog…");
      const answer = await askVhs((resolver) => store().setVhsInstallPrompt(resolver), run.controller.signal);
      if (answer === "cancel") throw new QuietEnd();
      if (answer === "install") {
        await installVhs(deps, progress);
        workflow = await withFixups(() => deps.buildDynamicWorkflow(request, pick.modelType));
        progress(10, "VHS installed, generating MP4...");
      } else {
        progress(8, "Continuing with animated .webp output (no VHS_VideoCombine)");
      }
    }
  }

  return { builder, request, ...facts, ...(await withNativeHires(workflow, request, state, pick)) };
}

/** The graph with native HiRes inserted when it is on for an image, and the size it renders at. */
async function withNativeHires(workflow: Workflow, request: RenderRequest, state: CreateState, pick: ModelPick): Promise<{ workflow: Workflow; width: number; height: number }> {
  const hooks = renderHooks();
  if (pick.intent !== "image" || !state.hiresFixEnabled || !hooks.addNativeHires) return { workflow, width: request.width, height: request.height };
  progress(8, "Adding native HiRes Fix...");
  return hooks.addNativeHires(workflow, request, state);
}

function loraCheck(state: CreateState, listed: string[] | null, modelType: string): { loras: { name: string; strength: number }[]; note: string } {
  const fit = loraFitCheck(state.selectedLoras ?? [], listed, modelType);
  if (fit.missing.length && listed) store().keepListedLoras(listed);
  return { loras: fit.use, note: fit.note };
}

async function submitAndWatch(run: Run, deps: RenderDeps, state: CreateState, pick: ModelPick, built: Built): Promise<{ completion: Completion; promptId: string }> {
  const kind = state.mode === "video" || pick.lane === "lipsync" || pick.lane === "motion" ? "video" : "image";
  const budgetMs = renderStallBudgetMs(kind);
  let socketMark: number | null = null;
  try {
    await deps.ws.connect(WS_CONNECT_MS);
    socketMark = deps.ws.mark();
  } catch {
    console.log("WebSocket unavailable, using polling fallback");
  }
  let rmbgLabel: string | null = null;
  if (pick.lane === "removebg" && deps.isComfyLocal() && cutoutModelOf(built.workflow) === "RMBG-2.0") {
    const sizes = await deps.checkModelSizes([RMBG_FILE]).catch(() => null);
    if (sizes && !sizes[0]?.complete) rmbgLabel = rmbgDownloadLabel();
  }
  checkpoint(run);
  progress(10, "Submitting to ComfyUI...");
  let promptId: string;
  try {
    promptId = await deps.submitWorkflow(built.workflow, deps.clientId);
  } catch (error) {
    throw new Error("Failed to submit: " + thrownText(error));
  }
  store().setCurrentPromptId(promptId);
  if (run.controller.signal.aborted) {
    await deps.abandonPrompt(promptId);
    throw new QuietEnd();
  }
  if (state.prompt.trim()) store().addToPromptHistory(state.prompt);
  await deps.cpuRenderFacts().catch(() => null);

  const hiresSteps = pick.intent === "image" && state.hiresFixEnabled ? state.hiresSteps : 0;
  const context = {
    deps,
    promptId,
    nodeClasses: nodeClassesOf(built.workflow),
    video: kind === "video",
    enhance: pick.lane === "upscale",
    rmbgLabel,
    budgetMs,
    stallText: () => stallText(budgetMs) + deps.cpuRenderSuffix(deps.lastCpuRenderFacts()),
    expectedRounds: kind === "video" ? Math.max(1, built.steps) * Math.max(1, built.frames) * 0.5 : Math.max(1, built.steps) + hiresSteps,
    signal: run.controller.signal,
    progress,
    phase: (phase: CreateState["progressPhase"]) => store().setProgressPhase(phase),
  };
  const completion = socketMark !== null ? await watchWithSocket(context, socketMark) : await watchByPolling(context);
  return { completion, promptId };
}

async function runOnce(run: Run): Promise<void> {
  const deps = renderDeps();
  const hooks = renderHooks();
  let state = store();

  // A: the order of checks common to every local lane.
  if (checkPromptSafety(typedTexts(state)).blocked) {
    store().setError(MINOR_SAFETY_TEXT);
    return;
  }
  if (hooks.startTraining && state.cloudOp === "character" && state.characterTab === "train" && (await hooks.startTraining(state))) return;
  if (hooks.checkCharacter && state.selectedCharacter) {
    const refusal = await hooks.checkCharacter(state);
    if (refusal) {
      store().setError(refusal);
      return;
    }
  }
  let rewrite: PromptRewrite = { prompt: shotPrompt(state) };
  if (hooks.rewritePrompt) {
    rewrite = await hooks.rewritePrompt(rewrite.prompt, state, run.controller.signal);
    if (run.controller.signal.aborted) return;
  }
  if (deps.isMlxImageHost() && hooks.runMacLane) {
    run.mac = true;
    if (await hooks.runMacLane(state, rewrite)) return;
    run.mac = false;
  }

  // B and C.
  state = store();
  const picked = pickModel(state);
  if ("error" in picked) {
    store().setError(picked.error);
    return;
  }
  const refusal = preRunCheck(state, picked);
  if (refusal) {
    store().setError(refusal);
    return;
  }

  // D.
  store().setError(null);
  store().setIsGenerating(true);
  progress(0, "Checking ComfyUI...");
  const up = await restartComfyForRender({
    probe: deps.checkComfyConnection,
    status: deps.comfyuiStatus,
    start: deps.startComfyui,
    wait: deps.wait,
    onLabel: (label) => progress(0, label),
  });
  if (up === "unmanaged" || up === "failed") {
    store().setError(up === "unmanaged" ? UNMANAGED_TEXT : RESTART_FAILED_TEXT);
    store().setIsGenerating(false);
    progress(0, "");
    return;
  }

  // E.
  let evicted: EvictedBackends | null = null;
  const ticker = { stop: () => {} };
  const showPhase = (label: string) => {
    ticker.stop();
    ticker.stop = renderTicker(label, (text) => progress(0, text), deps.now);
  };
  try {
    try {
      showPhase("Freeing graphics memory...");
      evicted = await deps.evictChatBackendsForRender((phase) =>
        showPhase(phase === "waiting-for-chat-model" ? "Waiting for the chat model to finish loading..." : "Freeing graphics memory..."),
      );
    } catch (error) {
      console.warn("[create] freeing graphics memory failed", error);
    } finally {
      ticker.stop();
    }
    checkpoint(run);

    // F.
    progress(0, "Preparing workflow...");
    let prompt = rewrite.prompt;
    if (hooks.enhancePrompt) {
      const enhanced = await hooks.enhancePrompt(prompt, state, run.controller.signal);
      checkpoint(run);
      if (enhanced) {
        rewrite = enhanced;
        prompt = enhanced.prompt;
      }
    }
    let runNote = "";
    if (picked.lane !== "upscale") {
      const listed = await deps.listedLoras();
      const check = loraCheck(state, listed, picked.modelType);
      runNote = check.note;
      if (runNote) progress(0, runNote);
      state = { ...store(), selectedLoras: check.loras };
    }
    const built = await buildWorkflow(run, deps, state, picked, prompt);
    checkpoint(run);

    // G, H, I.
    const { completion } = await submitAndWatch(run, deps, state, picked, built);

    // J.
    store().setProgressPhase("complete");
    progress(95, "Fetching results...");
    const kind = state.mode === "video" || picked.lane === "lipsync" || picked.lane === "motion" ? "video" : "image";
    const facts: RunFacts = {
      prompt,
      ...(rewrite.promptOriginal !== undefined ? { promptOriginal: rewrite.promptOriginal } : {}),
      ...(rewrite.rewrittenBy !== undefined ? { rewrittenBy: rewrite.rewrittenBy } : {}),
      ...(rewrite.improveFailed ? { improveFailed: true } : {}),
      ...(built.builder === "dynamic" && built.request?.transparent ? { transparent: true } : {}),
      negativePrompt: built.request ? built.request.negativePrompt : state.negativePrompt,
      model: picked.model,
      modelType: kind === "video" && picked.lane === "video" ? (picked.entry?.type ?? "wan") : picked.modelType,
      seed: built.seed,
      steps: built.steps,
      cfgScale: built.cfgScale,
      sampler: built.sampler,
      scheduler: built.scheduler,
      width: built.width,
      height: built.height,
      batchSize: built.batchSize,
      builderUsed: built.builder,
      intent: picked.intent,
      ...(built.toolModel ? { toolModel: built.toolModel } : picked.lane === "removebg" && cutoutModelOf(built.workflow) ? { toolModel: cutoutModelOf(built.workflow)! } : {}),
      ...(runNote ? { runNote } : {}),
    };
    const items: GalleryItem[] = galleryItemsOf(completion.entry, kind, facts);
    if (!items.length) throw new Error(completion.emptyText);
    store().setLastGenTime(renderTimeOf(completion.entry));
    for (const item of [...items].reverse()) store().addToGallery(item);
    progress(100, "Complete!");
  } catch (error) {
    const promptId = store().currentPromptId;
    if (promptId) await deps.abandonPrompt(promptId).catch(() => {});
    const message = thrownText(error);
    if (error instanceof QuietEnd || message === CANCELLED || run.controller.signal.aborted) {
      // A cancel or a dialog closed with Cancel says nothing.
    } else if (isDeclinedFixup(error)) {
      store().setError("Not started. " + message);
    } else {
      store().setError("Generation failed: " + message);
    }
  } finally {
    ticker.stop();
    store().setIsGenerating(false);
    progress(0, "");
    store().setCurrentPromptId(null);
    void deps.restoreChatBackendsAfterRender(evicted ?? emptyEvicted()).catch((error: unknown) => console.warn("[create] giving the chat models back failed", error));
  }
}

/** Starts one run for the current store state; a press while one runs does nothing. */
export async function generate(): Promise<void> {
  if (inFlight) {
    if (inFlight.mac) store().setError(MAC_STILL_FINISHING_TEXT);
    return;
  }
  const run: Run = { controller: new AbortController() };
  inFlight = run;
  try {
    await runOnce(run);
  } finally {
    if (inFlight === run) inFlight = null;
  }
}

/** Stops the run in flight: aborts it, abandons its prompt and clears the run state. */
export function cancel(): void {
  const run = inFlight;
  run?.controller.abort();
  renderHooks().cancelOthers?.();
  const promptId = store().currentPromptId;
  if (promptId) void renderDeps().abandonPrompt(promptId).catch(() => {});
  store().setIsGenerating(false);
  progress(0, "");
  store().setCurrentPromptId(null);
  store().setError(null);
}

export function isRenderInFlight(): boolean {
  return inFlight !== null;
}

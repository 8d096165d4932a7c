// The chat agent's image and video renders on ComfyUI, one at a time in
// arrival order. Each makes sure ComfyUI runs, picks the installed model that
// fits, frees graphics memory from the chat models when needed, renders, and
// gives the chat models back, whatever happened. Every outcome is one text
// for the agent; a render can be cancelled per conversation.
import { logger } from "../../bridge/logger";
import { thrownText } from "../../comfy/thrown_text";
import type { InventoryRow } from "../../comfy/models";
import type { ChatModelRef } from "../detect";
import type { EvictedBackends } from "../evicted";
import { isDeclinedFixup } from "../fixups";
import { agentRenderDeps, type AgentRenderDeps } from "./deps";
import { renderImage } from "./image_render";
import { positiveArg, resolveModelName, textArg, type ToolArgs } from "./limits";
import { cancelledText, isRenderCancelled, kindLabel, RenderCancelled, type RunControl } from "./run_control";
import { renderVideo } from "./video_render";

export type RenderKind = "image" | "video";

export const COMFY_START_POLL_MS = 1_500;
export const COMFY_START_LIMIT_MS = 90_000;
export const DEFAULT_VIDEO_PROMPT = "gentle, subtle natural motion";
export const NO_PROMPT_TEXT = "Error: No prompt provided for image generation.";
export const COMFY_NOT_STARTED_TEXT = "Error: ComfyUI did not start within 90s. Start it from the Create tab and try again.";

interface CurrentRender {
  run: number;
  cancelled: boolean;
  wake: () => void;
  woken: Promise<void>;
  abort: AbortController;
}

const state = {
  queue: Promise.resolve() as Promise<unknown>,
  counter: 0,
  cancelAllUpTo: 0,
  cancelledRuns: new Set<number>(),
  owners: new Map<number, string | null>(),
  ownerInProgress: undefined as string | null | undefined,
  promptInProgress: null as string | null,
  current: null as CurrentRender | null,
  insideHandoff: 0,
  lastImage: null as string | null,
};

function isCancelled(run: number): boolean {
  return run <= state.cancelAllUpTo || state.cancelledRuns.has(run) || (state.current?.run === run && state.current.cancelled);
}

function freshCurrent(run: number): CurrentRender {
  let wake = () => {};
  const woken = new Promise<void>((resolve) => (wake = resolve));
  return { run, cancelled: false, wake, woken, abort: new AbortController() };
}

function wakeCurrent(): void {
  const current = state.current;
  if (!current) return;
  current.cancelled = true;
  current.abort.abort();
  current.wake();
  const promptId = state.promptInProgress;
  if (state.insideHandoff > 0 && promptId) agentRenderDeps.abandonPrompt(promptId).catch(() => {});
}

/** Cancels every render of a conversation, or every render at all without one. */
export function requestGenerationCancel(owner?: string | null): void {
  if (owner === undefined || owner === null) {
    state.cancelAllUpTo = state.counter;
    wakeCurrent();
    return;
  }
  for (const [run, runOwner] of state.owners) if (runOwner === owner) state.cancelledRuns.add(run);
  if (state.current && state.ownerInProgress === owner) wakeCurrent();
}

function control(run: number, kind: RenderKind, current: CurrentRender): RunControl {
  // The run's own flag also stops work that outlived its answer (a build
  // that finished after the cancel was answered submits nothing).
  const cancelled = () => current.cancelled || isCancelled(run);
  const throwIfCancelled = () => {
    if (cancelled()) throw new RenderCancelled();
  };
  return {
    kind,
    isCancelled: cancelled,
    throwIfCancelled,
    cancelled: current.woken,
    signal: current.abort.signal,
    async sleep(ms: number) {
      throwIfCancelled();
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([new Promise<void>((resolve) => (timer = setTimeout(resolve, ms))), current.woken]);
      clearTimeout(timer);
      throwIfCancelled();
    },
    setPrompt(promptId: string | null) {
      state.promptInProgress = promptId;
    },
    get promptId() {
      return state.promptInProgress;
    },
  };
}

/** Copies the members that other spellings carry into the names the renderer reads. */
export function normalizeRenderArgs(args: ToolArgs): ToolArgs {
  const out: ToolArgs = { ...args };
  if (out.inputImage === undefined || out.inputImage === null) {
    const image = out.input_image ?? out.image;
    if (image !== undefined) out.inputImage = image;
  }
  if (out.seconds === undefined || out.seconds === null) {
    const seconds = [out.duration, out.length, out.durationSeconds].map(positiveArg).find((value) => value !== undefined);
    if (seconds !== undefined) out.seconds = seconds;
  }
  return out;
}

async function ensureComfyRunning(deps: AgentRenderDeps, run: RunControl): Promise<boolean> {
  const running = () => deps.comfyuiStatus().catch(() => false);
  if (await running()) return true;
  try {
    await deps.startComfyui();
  } catch (error) {
    logger.warn("vram_handoff.start_comfyui_failed", { error: thrownText(error) });
  }
  const deadline = Date.now() + COMFY_START_LIMIT_MS;
  while (Date.now() < deadline) {
    try {
      await run.sleep(COMFY_START_POLL_MS);
    } catch {
      return false;
    }
    if (await running()) return true;
  }
  return false;
}

type ModelChoice = { model: InventoryRow; backend: string } | { answer: string };

function refuse(deps: AgentRenderDeps, kind: RenderKind, detail: string, answer: string): ModelChoice {
  deps.emitHandoff("error", kind, detail);
  return { answer };
}

const namesOf = (models: readonly InventoryRow[]) => models.map((model) => model.name).join(", ");

async function chooseModel(deps: AgentRenderDeps, kind: RenderKind, args: ToolArgs): Promise<ModelChoice> {
  const wanted = textArg(args.model)?.trim();
  let models: InventoryRow[];
  let backend = "";
  try {
    models = kind === "image" ? await deps.getImageModels() : await deps.getVideoModels();
    if (kind === "video") backend = await deps.detectVideoBackend();
  } catch (error) {
    const message = thrownText(error);
    deps.emitHandoff("error", kind, message);
    return { answer: `Error: Could not query ComfyUI models: ${message}. Is ComfyUI installed and reachable?` };
  }
  const pick = (candidates: InventoryRow[]) => {
    if (!wanted) return candidates[0];
    const name = resolveModelName(wanted, candidates);
    return candidates.find((model) => model.name === name);
  };
  if (kind === "image") {
    if (models.length === 0) {
      return refuse(deps, kind, "no image model installed", 'Error: No image model installed. Download one from Models → Get new (e.g. "FLUX.1 [schnell] FP8", "Z-Image Turbo", or "Juggernaut XL V9") and try again.');
    }
    const model = pick(models);
    if (!model) {
      return refuse(deps, kind, "model not found", `Error: No installed image model matches "${wanted}". Installed: ${namesOf(models)}. Try one of those names (a partial name like "FLUX" or "SDXL" works).`);
    }
    return { model, backend };
  }
  if (textArg(args.inputImage)) {
    const candidates = models.filter((model) => deps.isI2VModel(model.name));
    if (candidates.length === 0) {
      return refuse(deps, kind, "no i2v model installed", 'Error: Image-to-video needs an I2V model such as SVD. Install one from Models → Get new (e.g. "SVD-XT 1.1 (Image to Video)"), then try again.');
    }
    const model = pick(candidates);
    if (!model) {
      return refuse(deps, kind, "i2v model not found", `Error: No installed image-to-video model matches "${wanted}". Installed I2V: ${namesOf(candidates)}. A partial name like "SVD" or "FramePack" works.`);
    }
    return { model, backend };
  }
  const candidates = models.filter((model) => deps.isT2VCapable(model.name));
  if (candidates.length === 0 || backend === "none") {
    return refuse(
      deps,
      kind,
      "no text-to-video model installed",
      'Error: No text-to-video model installed. Download one from Models → Get new (e.g. "Wan 2.1 · 1.3B (Lightweight)" for 8 to 10 GB VRAM or "HunyuanVideo 1.5 T2V FP8" for 12+ GB). Or generate an image first and animate it with an I2V model like "SVD-XT 1.1".',
    );
  }
  const model = pick(candidates);
  if (!model) {
    return refuse(deps, kind, "t2v model not found", `Error: No installed text-to-video model matches "${wanted}". Installed T2V: ${namesOf(candidates)}. A partial name like "Wan" or "Hunyuan" works.`);
  }
  return { model, backend };
}

function failureText(kind: RenderKind, error: unknown): string {
  const message = thrownText(error);
  return isDeclinedFixup(error) ? `${kindLabel(kind)} generation was not started. ${message}` : `${kindLabel(kind)} generation failed: ${message}`;
}

async function renderInHandoff(
  deps: AgentRenderDeps,
  run: number,
  kind: RenderKind,
  args: ToolArgs,
  current: CurrentRender,
  chatModel: ChatModelRef | null,
): Promise<string> {
  const ctl = control(run, kind, current);
  const prompt = (textArg(args.prompt) ?? textArg(args.description) ?? "").trim();
  const finalPrompt = prompt || (kind === "video" ? DEFAULT_VIDEO_PROMPT : "");
  if (!finalPrompt) return NO_PROMPT_TEXT;

  deps.emitHandoff("deciding", kind);
  const started = await ensureComfyRunning(deps, ctl);
  if (isCancelled(run)) return cancelledText(kind);
  if (!started) {
    deps.emitHandoff("error", kind, "ComfyUI did not start");
    return COMFY_NOT_STARTED_TEXT;
  }

  const choice = await chooseModel(deps, kind, args);
  if ("answer" in choice) return choice.answer;
  const { model, backend } = choice;

  state.insideHandoff += 1;
  let evicted: EvictedBackends | null = null;
  try {
    evicted = await deps.handOffBeforeRender(kind, model.name, chatModel);
    if (isCancelled(run)) return cancelledText(kind);
    deps.emitHandoff("loading_image_model", kind, model.name);
    if (!(await ensureComfyRunning(deps, ctl))) {
      if (isCancelled(run)) return cancelledText(kind);
      deps.emitHandoff("error", kind, "ComfyUI did not start");
      return COMFY_NOT_STARTED_TEXT;
    }
    await deps.sweepOrphanedKhJobs(deps.clientId()).catch(() => 0);
    deps.emitHandoff("generating", kind, model.name);
    const render = (async () => {
      if (kind === "image") {
        const result = await renderImage(deps, ctl, finalPrompt, model, args);
        if (result.imageFile) state.lastImage = result.imageFile;
        return result.text;
      }
      return renderVideo(deps, ctl, finalPrompt, model, backend, args, { lastImage: state.lastImage });
    })().catch((error: unknown) => (isRenderCancelled(error) ? cancelledText(kind) : failureText(kind, error)));
    return await Promise.race([render, current.woken.then(() => cancelledText(kind))]);
  } finally {
    state.insideHandoff -= 1;
    const cancelled = isCancelled(run);
    if (evicted) await deps.restoreAfterRender(kind, evicted, { cancelled }).catch(() => {});
  }
}

/** Renders an image or video for the chat agent and answers the text for it; never throws. */
export function vramHandoffGenerate(kind: RenderKind, args: ToolArgs, owner: string | null = null): Promise<string> {
  const deps = agentRenderDeps;
  const run = ++state.counter;
  state.owners.set(run, owner);
  // The asking turn's chat model, read now: by the time the render's turn
  // comes, another conversation's turn may be the current one.
  const chatModel = deps.agentToolContext();
  const job = state.queue.then(async () => {
    const current = freshCurrent(run);
    state.current = current;
    try {
      if (isCancelled(run)) return cancelledText(kind);
      state.ownerInProgress = owner;
      const answer = await renderInHandoff(deps, run, kind, normalizeRenderArgs(args ?? {}), current, chatModel);
      return isCancelled(run) ? cancelledText(kind) : answer;
    } catch (error) {
      return isRenderCancelled(error) || isCancelled(run) ? cancelledText(kind) : failureText(kind, error);
    } finally {
      current.cancelled = true;
      current.wake();
      state.owners.delete(run);
      state.cancelledRuns.delete(run);
      if (state.current === current) {
        state.current = null;
        state.ownerInProgress = undefined;
      }
    }
  });
  state.queue = job.catch(() => {});
  return job;
}

export function resetAgentRenderForTests(): void {
  state.queue = Promise.resolve();
  state.counter = 0;
  state.cancelAllUpTo = 0;
  state.cancelledRuns.clear();
  state.owners.clear();
  state.ownerInProgress = undefined;
  state.promptInProgress = null;
  state.current = null;
  state.insideHandoff = 0;
  state.lastImage = null;
}

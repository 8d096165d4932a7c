// One cloud run from the press of Create to the gallery: the checks, the
// uploads, the prompt rewrite, the studio price, the job and its wait; and
// the cancel that stops what has not started yet.
import { CloudJobError } from "../../cloud/errors";
import { cancelJob, submitCloudJob, type CloudJob } from "../../cloud/jobs";
import { contentPolicyCache } from "../../cloud/content_policy_cache";
import { checkPromptSafety } from "../../cloud/safety";
import { StudioQuoteChangedError, fetchStudioQuote, refreshQuota } from "../../cloud/studio_quote";
import { useCreateStore, type CreateState, type GalleryItem } from "../create_store";
import type { PromptRewrite } from "../run/hooks";
import { IMPROVING_TEXT, rewriteForCloud } from "../enhance";
import { modelDisplayLabel } from "../../cloud/roles";
import { CloudInputError, uploadCloudInputs } from "./inputs";
import { baseJobParams } from "./params";
import { cloudRunRefusal, planCloudRun, typedText, type CloudPlan } from "./plan";
import { readRunError, rememberStop } from "./run_errors";
import * as T from "./texts";
import { splitRunSentences, stageWord, waitForJob, waitForJobs, waitLimitMs, type WaitContext } from "./wait";

export interface CloudRun {
  controller: AbortController;
  jobIds: string[];
}

let current: CloudRun | null = null;
const store = () => useCreateStore.getState();
const progress = (value: number, text: string) => store().setProgress(value, text);

class Stopped extends Error {}

function checkpoint(run: CloudRun): void {
  if (run.controller.signal.aborted) throw new Stopped("stopped");
}

export function isCloudRunInFlight(): boolean {
  return current !== null;
}

/** The job ids of a create answer: its split jobs, else its one id. */
export function createdJobIds(answer: { id: string; jobs?: unknown }): string[] {
  if (!Array.isArray(answer.jobs) || !answer.jobs.length) return [answer.id];
  return answer.jobs
    .map((job) => (typeof job === "string" ? job : job && typeof job === "object" ? (job as { id?: unknown }).id : undefined))
    .filter((id): id is string => typeof id === "string" && id.length > 0);
}

function rewriteFacts(rewrite: PromptRewrite): Partial<GalleryItem> {
  return {
    ...(rewrite.promptOriginal !== undefined ? { promptOriginal: rewrite.promptOriginal } : {}),
    ...(rewrite.rewrittenBy !== undefined ? { rewrittenBy: rewrite.rewrittenBy } : {}),
    ...(rewrite.improveFailed ? { improveFailed: true } : {}),
  };
}

/** The gallery item of a finished job, with what was asked for. */
export function cloudGalleryItem(job: CloudJob, plan: CloudPlan, state: CreateState, params: Record<string, unknown>, rewrite: PromptRewrite): GalleryItem {
  const item: GalleryItem = {
    id: job.id,
    type: plan.kind,
    model: plan.model,
    remoteUrl: String(job.result_url ?? ""),
    jobId: job.id,
    createdAt: Date.now(),
    prompt: rewrite.prompt,
    ...rewriteFacts(rewrite),
    intent: state.intent,
  };
  if (job.attestation !== undefined) item.attestation = job.attestation;
  if (typeof params.label === "string") item.label = params.label;
  if (typeof params.negative_prompt === "string") item.negativePrompt = params.negative_prompt;
  if (typeof params.seed === "number") item.seed = params.seed;
  if (typeof params.steps === "number") item.steps = params.steps;
  if (typeof params.cfg === "number") item.cfgScale = params.cfg;
  if (typeof params.width === "number") item.width = params.width;
  if (typeof params.height === "number") item.height = params.height;
  return item;
}

/** The chat rewrite's kind for a cloud job, or null when the job takes no rewrite. */
export function cloudRewriteKind(plan: CloudPlan): "image" | "video" | "music" | null {
  if (plan.withCharacter) return null;
  if (plan.op === "music") return "music";
  if (plan.op === "generate" || plan.op === "edit" || plan.op === "animate") return plan.kind === "video" ? "video" : "image";
  return null;
}

async function rewritePrompt(plan: CloudPlan, state: CreateState, signal: AbortSignal): Promise<PromptRewrite> {
  const kind = cloudRewriteKind(plan);
  if (!state.improvePrompt || !kind || !state.prompt.trim()) return { prompt: state.prompt };
  progress(8, IMPROVING_TEXT);
  return rewriteForCloud(state.prompt, { kind, modelLabel: modelDisplayLabel(plan.model) }, signal);
}

async function priceCeiling(plan: CloudPlan, state: CreateState, prompt: string, params: Record<string, unknown>): Promise<void> {
  if (!plan.studio) return;
  progress(9, T.CONFIRMING_PRICE_TEXT);
  const images = Array.isArray(params.image_paths) ? params.image_paths : typeof params.source_path === "string" ? [params.source_path] : null;
  const quote = await fetchStudioQuote(plan.model, prompt, params, images);
  const shown = state.cloudStudioCredits;
  if (shown !== null && quote.credits > shown) throw new StudioQuoteChangedError(T.PRICE_ROSE_TEXT, quote.credits, quote.seconds);
  params.max_credits = quote.credits;
}

async function runCloud(run: CloudRun): Promise<void> {
  const state = store();
  const planned = planCloudRun(state);
  if ("error" in planned) {
    store().setError(planned.error);
    return;
  }
  const { plan } = planned;
  const policy = await contentPolicyCache.get().catch(() => "soft" as const);
  const refusal = cloudRunRefusal(state, plan, { safety: checkPromptSafety(typedText(state), { tier: "cloud", policy }) });
  if (refusal) {
    store().setError(refusal);
    return;
  }

  rememberStop(null);
  store().setIsGenerating(true);
  store().setProgressPhase("queued");
  progress(5, T.UPLOADING_TEXT);
  const signal = run.controller.signal;
  let submitted = false;
  try {
    const uploads = await uploadCloudInputs(plan, state, { signal, progress: (text) => progress(5, text) });
    checkpoint(run);
    const rewrite = await rewritePrompt(plan, state, signal);
    checkpoint(run);
    const params = { ...baseJobParams(plan, state), ...uploads };
    await priceCeiling(plan, state, rewrite.prompt, params);
    checkpoint(run);

    progress(10, T.SUBMITTING_TEXT);
    // Not aborted mid-request: a job the cloud created is cancelled below instead of left running unseen.
    const created = await submitCloudJob({ kind: plan.kind, model: plan.model, prompt: rewrite.prompt, params });
    submitted = true;
    const ids = createdJobIds(created);
    run.jobIds = ids;
    if (signal.aborted) {
      await Promise.all(ids.map((id) => cancelJob(id).catch(() => undefined)));
      return;
    }
    if (state.prompt.trim()) store().addToPromptHistory(state.prompt);

    const context: WaitContext = {
      signal,
      timeoutMs: waitLimitMs(plan.kind, plan.op),
      stage: stageWord(plan.op),
      progress,
      phase: (phase) => store().setProgressPhase(phase),
    };
    const split = Array.isArray(created.jobs) && created.jobs.length > 0;
    if (!split) {
      await finishOne(await waitForJob(ids[0]!, context), plan, state, params, rewrite);
      return;
    }
    const stopped = typeof created.stopped === "string" ? created.stopped : undefined;
    if (stopped === "credits_exhausted") rememberStop({ stop: "credits" });
    const seed = typeof params.seed === "number" ? params.seed : undefined;
    const outcome = await waitForJobs(ids, context, (job, index) => {
      const item = cloudGalleryItem(job, plan, state, params, rewrite);
      if (seed !== undefined && !plan.studio) item.seed = seed + index;
      store().addToGallery(item);
    });
    if (outcome.aborted) return;
    const requested = typeof created.requested === "number" ? created.requested : undefined;
    const closing = splitRunSentences(outcome, ids.length, { ...(stopped ? { stopped } : {}), ...(requested !== undefined ? { requested } : {}) });
    if (outcome.succeeded.length) progress(100, T.COMPLETE_TEXT);
    if (closing) store().setError(closing);
  } catch (error) {
    if (error instanceof Stopped || signal.aborted) return;
    if (error instanceof CloudInputError) {
      store().setError(error.message);
      return;
    }
    const reading = readRunError(error);
    if (reading.credits !== undefined) store().setCloudStudioCredits(reading.credits);
    if (reading.stop) {
      rememberStop({
        stop: reading.stop,
        error: reading.text,
        ...(reading.retryAfterMs !== undefined ? { retryAfterMs: reading.retryAfterMs } : {}),
      });
    }
    if (reading.text) store().setError(reading.text);
  } finally {
    store().setIsGenerating(false);
    progress(0, "");
    if (submitted) void refreshQuota();
  }
}

async function finishOne(job: CloudJob, plan: CloudPlan, state: CreateState, params: Record<string, unknown>, rewrite: PromptRewrite): Promise<void> {
  if (job.status === "canceled") return;
  if (job.status === "succeeded" && plan.op === "lora-train") {
    progress(100, T.CHARACTER_TRAINED_TEXT);
    store().clearTrainImages();
    store().setCharacterTab("use");
    store().bumpCharactersVersion();
    return;
  }
  if (job.status === "succeeded" && job.result_url) {
    progress(100, T.COMPLETE_TEXT);
    store().addToGallery(cloudGalleryItem(job, plan, state, params, rewrite));
    if (typeof params.count === "number" && params.count > 1) store().setError(T.ONE_IMAGE_PER_RUN_TEXT);
    return;
  }
  throw new Error(typeof job.error === "string" && job.error ? job.error : T.CLOUD_RENDER_FAILED_TEXT);
}

/** Runs one cloud job flow in the lane's one slot; nothing when a run is in flight. */
export async function withCloudRun(body: (run: CloudRun) => Promise<void>): Promise<void> {
  if (current) return;
  const run: CloudRun = { controller: new AbortController(), jobIds: [] };
  current = run;
  try {
    await body(run);
  } finally {
    if (current === run) current = null;
  }
}

/** Renders the store's current settings in the cloud; a press while a cloud run is in flight does nothing. */
export function generateInCloud(): Promise<void> {
  return withCloudRun(runCloud);
}

/**
 * Cancels every job in flight. A job the cloud already started cannot be
 * stopped: the run then keeps waiting so its result still lands, and the
 * store says so. Before a job exists the wait is only aborted.
 */
export async function cancelCloudRun(): Promise<void> {
  const run = current;
  if (!run) return;
  if (!run.jobIds.length) {
    run.controller.abort();
    return;
  }
  let started = false;
  await Promise.all(
    run.jobIds.map(async (id) => {
      try {
        await cancelJob(id);
      } catch (error) {
        if (error instanceof CloudJobError && error.status === 409) started = true;
      }
    }),
  );
  if (started) store().setError(T.ALREADY_STARTED_TEXT);
  else run.controller.abort();
}

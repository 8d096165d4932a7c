// Running an approved order: each run in turn is built, submitted with its
// approved price as the ceiling, and polled; a price rise, a stop or a
// failure ends the run with a note the user can act on.
import { isStudioModel } from "../catalogue/studio";
import { CREATE_ORIGIN, type CloudJob, type JobRequest, type PollOptions, type UploadRole } from "../jobs";
import { findPreset } from "./choices";
import { buildJobParams, classifyRunError, planRun, sendInput, type BuildDeps, type CreateRunInputs, type InputRef } from "./create_path";
import { resolveHandle, type EarlierItem } from "./handles";
import { intentRunState, paramKind } from "./plan";
import { runCreditsOf } from "./state";
import { CreateInputError, FPS, HandleError, type HandleContext, type Order, type OrderItem, type OrderRun } from "./types";

export interface RunnerDeps {
  submitCloudJob: (request: JobRequest, origin?: string | null, options?: { signal?: AbortSignal }) => Promise<{ id: string }>;
  uploadInput: BuildDeps["uploadInput"];
  adoptInput: BuildDeps["adoptInput"];
  pollJob: (id: string, options: PollOptions) => Promise<CloudJob>;
  cancelJob: (id: string) => Promise<Record<string, unknown>>;
  getJob?: (id: string) => Promise<CloudJob>;
  jobResultUrl?: (id: string) => Promise<string | null>;
  handles: () => HandleContext;
  newRequestId: () => string;
  signal?: AbortSignal;
  onUpdate?: (order: Order) => void;
}

export const NOT_APPROVED_TEXT = "This order has not been approved. Nothing was started and nothing was charged.";
const STOPPED_NOTE = "Stopped. Items that had not started were not charged.";
const MINUTE = 60_000;

export function pollTimeoutMs(run: OrderRun): number {
  if (run.engine === "step") return 125 * MINUTE;
  if (run.kind === "video" || run.intent === "character") return 45 * MINUTE;
  return 15 * MINUTE;
}

const copy = (order: Order): Order => ({ ...order, items: order.items.map((item) => ({ ...item, runs: item.runs.map((run) => ({ ...run })) })) });

const ROLE_OF_PARAM: Record<string, UploadRole> = {
  source_path: "source",
  image_paths: "source",
  last_image_path: "source",
  mask_path: "mask",
  audio_path: "audio",
  audio2_path: "audio",
  video_path: "video",
};

function earlierItems(order: Order, before: number): EarlierItem[] {
  return order.items.filter((item) => item.n < before).map((item) => ({ n: item.n, kind: item.kind }));
}

/** A handle of the order as an input reference: earlier items become their last result's job. */
function inputRef(order: Order, item: OrderItem, handle: string, deps: RunnerDeps): InputRef {
  const found = resolveHandle(handle, deps.handles(), earlierItems(order, item.n));
  if (found.ref.type === "item") {
    const n = found.ref.n;
    const jobId = order.items.find((entry) => entry.n === n)?.runs.at(-1)?.jobId;
    if (!jobId) throw new HandleError(`Item ${n} has no result to use.`);
    return { type: "job", jobId };
  }
  if (found.ref.type === "job") return { type: "job", jobId: found.ref.jobId };
  if (found.ref.type === "dataUrl") return { type: "dataUrl", url: found.ref.url };
  return { type: "blob", file: found.ref.file, name: found.ref.name };
}

async function intentRequest(order: Order, item: OrderItem, run: OrderRun, deps: RunnerDeps, build: BuildDeps): Promise<JobRequest> {
  const inputs: CreateRunInputs = {};
  for (const [slot, value] of Object.entries(run.inputs)) {
    if (Array.isArray(value)) (inputs as Record<string, InputRef[]>)[slot] = value.map((h) => inputRef(order, item, h, deps));
    else (inputs as Record<string, InputRef>)[slot] = inputRef(order, item, value, deps);
  }
  const state = intentRunState(run.intent ?? "image", run.model, run.options, run.prompt, run.character ?? null, inputs);
  state.studioCredits = runCreditsOf(run);
  const plan = planRun(state);
  const params = await buildJobParams(plan, state, build);
  params.max_credits = runCreditsOf(run);
  params.client_request_id = run.requestId;
  return { kind: plan.kind, model: plan.model, prompt: run.prompt, params };
}

async function stepRequest(order: Order, item: OrderItem, index: number, run: OrderRun, deps: RunnerDeps, build: BuildDeps): Promise<JobRequest> {
  const studio = isStudioModel(run.model);
  const params: Record<string, unknown> = {};
  const send = async (param: string, ref: InputRef) => {
    if (param === "source_url") {
      if (ref.type !== "job") throw new CreateInputError("The source clip must be one of your results.");
      const url = deps.jobResultUrl ? await deps.jobResultUrl(ref.jobId) : null;
      if (!url) throw new CreateInputError("The source clip has expired. Re-render it first.");
      return url;
    }
    return sendInput(ref, ROLE_OF_PARAM[param] ?? "source", build);
  };
  for (const [param, value] of Object.entries(run.inputs)) {
    if (Array.isArray(value)) {
      const paths: string[] = [];
      for (const handle of value) paths.push(await send(param, inputRef(order, item, handle, deps)));
      params[param] = paths;
    } else {
      params[param] = await send(param, inputRef(order, item, value, deps));
    }
  }
  if (run.carry) {
    const previous = item.runs[index - 1];
    if (!previous?.jobId) throw new CreateInputError("The previous step has no result to use.");
    const path = await send(run.carry, { type: "job", jobId: previous.jobId });
    params[run.carry] = run.carry === "image_paths" ? [path, ...((params.image_paths as string[] | undefined) ?? [])] : path;
  }
  if (studio) {
    params.op = "studio";
    params.studio_options = run.options;
  } else {
    const role = run.role ?? "";
    const OPS: Record<string, string> = { image: "generate", animate: "animate", speech: "tts", music: "music", extend: "extend", talking: "lipsync", motion: "motion", edit: "edit", upscale: "upscale" };
    params.op = OPS[role] ?? "generate";
    if (role === "animate") {
      params.frames = Number(run.options.duration ?? 5) * FPS;
      params.fps = FPS;
      if (run.options.shot_type) params.shot_type = run.options.shot_type;
    }
    if (role === "image") {
      params.width = 1024;
      params.height = 1024;
    }
    if ((role === "image" || role === "animate") && typeof run.options.negative_prompt === "string" && run.options.negative_prompt.trim()) {
      params.negative_prompt = run.options.negative_prompt;
    }
    if (role === "speech") {
      if (run.model === "qwen3-tts-design") params.voice_description = run.options.voice_description;
      else params.voice = run.options.voice ?? "Serena";
    }
  }
  const preset = findPreset(run.presetId ?? "");
  const last = index === item.runs.length - 1;
  const title = preset?.title ?? item.title;
  params.label = last || !preset ? title : `${title} · ${run.title}`;
  params.max_credits = runCreditsOf(run);
  params.client_request_id = run.requestId;
  return { kind: run.kind, model: run.model, prompt: run.prompt, params };
}

export async function runOrder(order: Order, deps: RunnerDeps): Promise<Order> {
  const pending = order.items.flatMap((item) => item.runs.filter((run) => run.status !== "done"));
  if (order.state !== "running" || !order.approvedAt || pending.some((run) => run.approvedCredits === undefined)) {
    throw new Error(NOT_APPROVED_TEXT);
  }
  let current = copy(order);
  const publish = () => {
    current = copy(current);
    deps.onUpdate?.(current);
  };
  const build: BuildDeps = {
    uploadInput: deps.uploadInput,
    adoptInput: deps.adoptInput,
    origin: CREATE_ORIGIN,
    ...(deps.jobResultUrl ? { jobResultUrl: deps.jobResultUrl } : {}),
    ...(deps.signal ? { signal: deps.signal } : {}),
  };
  const signal = deps.signal;

  for (let i = 0; i < current.items.length; i++) {
    for (let r = 0; r < current.items[i]!.runs.length; r++) {
      const item = current.items[i]!;
      const run = item.runs[r]!;
      if (run.status === "done") continue;
      if (signal?.aborted) {
        current.state = "stopped";
        current.note = STOPPED_NOTE;
        publish();
        return current;
      }
      run.requestId = run.requestId ?? deps.newRequestId();
      run.status = "queued";
      delete run.error;
      publish();
      let polling = false;
      const target = () => current.items[i]!.runs[r]!;
      try {
        const request = run.engine === "create" ? await intentRequest(current, item, run, deps, build) : await stepRequest(current, item, r, run, deps, build);
        if (signal?.aborted) throw new DOMException("Aborted", "AbortError");
        const submitted = await deps.submitCloudJob(request, CREATE_ORIGIN, signal ? { signal } : {});
        target().jobId = submitted.id;
        publish();
        if (signal?.aborted) {
          await deps.cancelJob(submitted.id).catch(() => undefined);
          throw new DOMException("Aborted", "AbortError");
        }
        polling = true;
        const job = await deps.pollJob(submitted.id, {
          timeoutMs: pollTimeoutMs(run),
          ...(signal ? { signal } : {}),
          onTick: (tick) => {
            if (tick.status === "running" && target().status !== "running") {
              target().status = "running";
              publish();
            }
          },
        });
        const done = target();
        const training = done.intent === "character" && done.characterTab !== "use";
        if (job.status === "succeeded" && (job.result_url || training)) {
          Object.assign(done, { status: "done", jobId: job.id, spent: job.cost_units ?? 0 });
          if (job.result_url) done.resultUrl = job.result_url;
          publish();
          continue;
        }
        if (job.status === "canceled") {
          Object.assign(done, { status: "failed", refunded: true, spent: 0, error: "Stopped." });
          current.state = "stopped";
          current.note = STOPPED_NOTE;
        } else {
          Object.assign(done, { status: "failed", refunded: true, spent: 0, error: job.error || "Cloud render failed." });
          current.state = "stopped";
          current.note = `Item ${item.n} failed. Finished items stay, the failed one was refunded.`;
        }
        publish();
        return current;
      } catch (error) {
        const info = classifyRunError(error);
        const failed = target();
        if (info.kind === "price" && info.credits !== undefined) {
          const approved = failed.approvedCredits ?? failed.price.credits;
          failed.status = "waiting";
          failed.requoted = info.credits;
          delete failed.jobId;
          current.state = "repricing";
          current.note = `Item ${item.n} now costs ${(info.credits - approved).toLocaleString("en-US")} credits more than approved. Nothing was charged for it.`;
          publish();
          return current;
        }
        if (signal?.aborted || info.kind === "aborted") {
          current.state = "stopped";
          if (failed.jobId && polling) {
            let recalled = false;
            try {
              const answer = await deps.cancelJob(failed.jobId);
              recalled = answer.refunded !== false;
            } catch {
              recalled = false;
            }
            if (recalled) {
              Object.assign(failed, { status: "failed", error: "Stopped.", refunded: true, spent: 0 });
              current.note = STOPPED_NOTE;
            } else {
              Object.assign(failed, { status: "failed", error: "Stopped too late: it was already rendering.", refunded: false, interrupted: true, stoppedLate: true });
              current.note = `Item ${item.n} was already rendering and cannot be recalled. It is charged if it finishes. Items that had not started were not charged.`;
            }
          } else if (failed.jobId) {
            Object.assign(failed, { status: "failed", error: "Stopped.", refunded: true, spent: 0 });
            current.note = STOPPED_NOTE;
          } else {
            failed.status = "waiting";
            current.note = STOPPED_NOTE;
          }
          publish();
          return current;
        }
        const text = error instanceof HandleError || error instanceof CreateInputError ? error.message : info.text || "Could not start this item.";
        Object.assign(failed, { status: "failed", refunded: false, spent: 0, error: text });
        current.state = "stopped";
        current.note = `Item ${item.n} could not start. Finished items stay.`;
        publish();
        return current;
      }
    }
  }
  current.state = "done";
  delete current.note;
  publish();
  return current;
}

export { paramKind };

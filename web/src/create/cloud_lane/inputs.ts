// The uploads of a cloud job, by role, and the job parameters that carry
// them: the source (and a studio model's references), the mask, the clip,
// the voice, the training photos and the clip to extend.
import { editNeedsMask } from "../../cloud/catalogue/selection";
import { CloudJobError } from "../../cloud/errors";
import { studioModel } from "../../cloud/catalogue/studio";
import { getJob, uploadInput, type UploadRole } from "../../cloud/jobs";
import { extraReferenceSlots } from "../../cloud/roles";
import type { CreateState } from "../create_store";
import type { CloudPlan } from "./plan";
import * as T from "./texts";

/** A refusal of the inputs: its text is shown as it is. */
export class CloudInputError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CloudInputError";
  }
}

export interface InputContext {
  signal?: AbortSignal;
  progress(text: string): void;
}

/** Anything the store keeps as an input: an image, a media file, or a result of an earlier job. */
interface Held {
  url?: string;
  blob?: Blob | null;
  jobId?: string;
  remoteUrl?: string;
}

async function bytesOf(input: Held, signal?: AbortSignal): Promise<Blob> {
  if (input.blob) return input.blob;
  const url = input.url ?? input.remoteUrl;
  if (!url) throw new CloudInputError(T.SOURCE_MISSING_TEXT);
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`could not read the input (${response.status})`);
  return response.blob();
}

async function upload(input: Held, role: UploadRole, context: InputContext): Promise<string> {
  return uploadInput(await bytesOf(input, context.signal), role);
}

/** The result address of an earlier job: gone when the job or its file no longer exists. */
export async function earlierResult(jobId: string): Promise<{ state: "ok"; url: string } | { state: "gone" }> {
  try {
    const job = await getJob(jobId);
    return typeof job.result_url === "string" && job.result_url ? { state: "ok", url: job.result_url } : { state: "gone" };
  } catch (error) {
    if (error instanceof CloudJobError && (error.status === 404 || error.status === 410)) return { state: "gone" };
    throw error;
  }
}

/** The result address of an earlier job, or the expiry text when it is gone. */
async function resultOf(jobId: string, expiredText: string): Promise<string> {
  const result = await earlierResult(jobId);
  if (result.state === "gone") throw new CloudInputError(expiredText);
  return result.url;
}

async function fetchResult(url: string, failText: string, signal?: AbortSignal): Promise<Blob> {
  try {
    const response = await fetch(url, { signal });
    if (!response.ok) throw new Error(String(response.status));
    return await response.blob();
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new CloudInputError(failText);
  }
}

/** Whether a studio model carries a job parameter among its inputs. */
function studioTakes(model: string, param: string): boolean {
  return Object.values(studioModel(model)?.inputs ?? {}).includes(param);
}

/** Uploads what the job needs and answers the parameters that name the uploads. */
export async function uploadCloudInputs(plan: CloudPlan, state: CreateState, context: InputContext): Promise<Record<string, unknown>> {
  const { op, model, studio } = plan;
  const params: Record<string, unknown> = {};
  const stopped = () => context.signal?.aborted === true;

  if (op !== "generate" && state.source) {
    const source = await upload(state.source, "source", context);
    if (studio && studioTakes(model, "image_paths")) {
      const paths = [source];
      const extra = op === "edit" || op === "animate" ? state.references.slice(0, extraReferenceSlots(model)) : [];
      for (let i = 0; i < extra.length && !stopped(); i++) {
        context.progress(T.uploadingPhotosText(i, extra.length));
        paths.push(await upload(extra[i]!, "source", context));
      }
      params.image_paths = paths;
      if (studioTakes(model, "source_path")) params.source_path = source;
    } else if (!studio || studioTakes(model, "source_path")) {
      params.source_path = source;
    }
  }

  if (op === "eraser" || (op === "edit" && editNeedsMask(model))) {
    if (!state.mask) throw new CloudInputError(op === "eraser" ? T.ERASER_MASK_TEXT : T.EDIT_MASK_TEXT);
    params.mask_path = await upload(state.mask, "mask", context);
  }

  if ((op === "lipsync" || op === "motion") && state.videoInput) {
    context.progress(T.UPLOADING_VIDEO_TEXT);
    params.video_path = await upload(state.videoInput, "video", context);
  }

  if (op === "lipsync") {
    if (state.audioInput) {
      context.progress(T.UPLOADING_AUDIO_TEXT);
      params.audio_path = await upload(state.audioInput, "audio", context);
    } else if (state.voiceFromJob) {
      const url = await resultOf(state.voiceFromJob.jobId, T.VOICE_EXPIRED_TEXT);
      if (studio) {
        context.progress(T.FETCHING_VOICE_TEXT);
        const voice = await fetchResult(url, T.VOICE_LOAD_FAILED_TEXT, context.signal);
        params.audio_path = await uploadInput(voice, "audio");
      } else {
        params.audio_url = url;
      }
    }
  }

  if (op === "lora-train") {
    const photos = state.trainImages;
    const paths: string[] = [];
    for (let i = 0; i < photos.length && !stopped(); i++) {
      context.progress(T.uploadingTrainingText(i + 1, photos.length));
      paths.push(await upload(photos[i]!, "train", context));
    }
    params.image_paths = paths;
  }

  if (op === "extend" && state.extendSource) {
    const clip = state.extendSource as Held;
    if (!clip.jobId) throw new CloudInputError(T.EXTEND_MISSING_TEXT);
    const url = await resultOf(clip.jobId, T.CLIP_EXPIRED_TEXT);
    if (studio) {
      context.progress(T.FETCHING_EXTEND_CLIP_TEXT);
      params.video_path = await uploadInput(await fetchResult(url, T.EXTEND_CLIP_LOAD_FAILED_TEXT, context.signal), "video");
    } else {
      params.source_url = url;
    }
  }
  return params;
}

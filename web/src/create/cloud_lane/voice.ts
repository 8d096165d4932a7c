// The voice of a talking character, made in the cloud: a preset speaker
// reading the text, or a voice designed from a description.
import { lengthCredits, lengthPrice } from "../../cloud/catalogue/prices";
import { contentPolicyCache } from "../../cloud/content_policy_cache";
import { submitCloudJob } from "../../cloud/jobs";
import { checkPromptSafety, safetyMessage } from "../../cloud/safety";
import { refreshQuota } from "../../cloud/studio_quote";
import { useCreateStore } from "../create_store";
import { withCloudRun } from "./cloud_run";
import { readRunError } from "./run_errors";
import * as T from "./texts";
import { MINUTE_MS, waitForJob } from "./wait";

export const CLOUD_VOICES = ["Serena", "Vivian", "Dylan", "Eric", "Ryan", "Aiden", "Sohee", "Ono_Anna", "Uncle_Fu"] as const;
export const SPEAK_MODEL = "qwen3-tts";
export const DESIGN_MODEL = "qwen3-tts-design";
const LABEL_LENGTH = 40;

export interface VoiceRequest {
  text: string;
  mode: "speak" | "design";
  voice?: string;
  description?: string;
}

/** A preset voice as the list shows it: underscores read as blanks. */
export function voiceLabel(id: string): string {
  return id.replace(/_/g, " ");
}

/** The label of a made voice: its first 40 characters, then "…" when longer. */
export function voiceRunLabel(text: string): string {
  const trimmed = text.trim();
  return trimmed.length > LABEL_LENGTH ? trimmed.slice(0, LABEL_LENGTH) + "…" : trimmed;
}

const voiceModel = (mode: VoiceRequest["mode"]) => (mode === "design" ? DESIGN_MODEL : SPEAK_MODEL);

/** The price of making a voice for `text`, priced by its length; null when the catalogue has no price or there is no text. */
export function voicePrice(mode: VoiceRequest["mode"], text: string): number | null {
  const model = voiceModel(mode);
  const length = text.trim().length;
  if (!length || !lengthPrice(model)) return null;
  const credits = lengthCredits(model, length);
  return Number.isFinite(credits) && credits >= 0 ? credits : null;
}

/** "Make voice", with " · <n> credits" when the price is known. */
export function makeVoiceLabel(credits: number | null): string {
  return credits === null ? "Make voice" : `Make voice · ${credits.toLocaleString("en-US")} credits`;
}

export function voiceJobParams(request: VoiceRequest): { model: string; params: Record<string, unknown> } {
  const model = voiceModel(request.mode);
  const params: Record<string, unknown> = { op: "tts", client_request_id: crypto.randomUUID() };
  const price = voicePrice(request.mode, request.text);
  if (price !== null) params.max_credits = price;
  if (request.mode === "design") params.voice_description = (request.description ?? "").trim();
  else params.voice = request.voice && (CLOUD_VOICES as readonly string[]).includes(request.voice) ? request.voice : CLOUD_VOICES[0];
  return { model, params };
}

/** Makes the voice and chooses it for the run; false when it was refused or failed (the store says why). */
export async function makeVoice(request: VoiceRequest): Promise<boolean> {
  const store = () => useCreateStore.getState();
  const text = request.text.trim();
  if (!text) {
    store().setError(T.VOICE_TEXT_MISSING);
    return false;
  }
  const policy = await contentPolicyCache.get().catch(() => "soft" as const);
  const safety = checkPromptSafety([text, request.description ?? ""].join("\n"), { tier: "cloud", policy });
  if (safety.blocked) {
    store().setError(safetyMessage(safety.reason));
    return false;
  }
  let made = false;
  await withCloudRun(async (run) => {
    const { model, params } = voiceJobParams({ ...request, text });
    store().setIsGenerating(true);
    store().setProgress(10, T.SUBMITTING_TEXT);
    try {
      const created = await submitCloudJob({ kind: "audio", model, prompt: text, params }, null, { signal: run.controller.signal });
      run.jobIds = [created.id];
      const job = await waitForJob(created.id, {
        signal: run.controller.signal,
        timeoutMs: 15 * MINUTE_MS,
        stage: "",
        queuedText: T.generatingVoiceText,
        runningText: T.generatingVoiceText,
        progress: (value, text) => store().setProgress(value, text),
        phase: (phase) => store().setProgressPhase(phase),
      });
      void refreshQuota();
      if (job.status === "canceled") return;
      if (job.status !== "succeeded" || !job.result_url) throw new Error(T.VOICE_FAILED_TEXT);
      store().setProgress(100, T.VOICE_READY_TEXT);
      store().addToGallery({
        id: job.id,
        type: "audio",
        model,
        remoteUrl: job.result_url,
        jobId: job.id,
        ...(job.attestation !== undefined ? { attestation: job.attestation } : {}),
        prompt: text,
        intent: "lipsync",
        createdAt: Date.now(),
      });
      store().setVoiceFromJob({ jobId: job.id, label: voiceRunLabel(text) });
      made = true;
    } catch (error) {
      if (run.controller.signal.aborted) return;
      const reading = readRunError(error);
      store().setError(reading.stop ? reading.text : T.VOICE_FAILED_TEXT);
    } finally {
      store().setIsGenerating(false);
      store().setProgress(0, "");
    }
  });
  return made;
}

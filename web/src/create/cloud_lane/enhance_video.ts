// "Enhance" on a cloud video in the full-screen view: the clip is sharpened
// to 1080p in the cloud and lands in the gallery as a copy of the item.
import { submitCloudJob } from "../../cloud/jobs";
import { refreshQuota } from "../../cloud/studio_quote";
import { useCreateStore, type GalleryItem } from "../create_store";
import { withCloudRun } from "./cloud_run";
import { CloudInputError, earlierResult } from "./inputs";
import * as T from "./texts";
import { MINUTE_MS, waitForJob } from "./wait";

export const DEFAULT_ENHANCE_MODEL = "wan-2.2-720p";

export async function enhanceVideo(item: GalleryItem, target: "1080p" = "1080p"): Promise<void> {
  const store = () => useCreateStore.getState();
  await withCloudRun(async (run) => {
    const signal = run.controller.signal;
    store().setError(null);
    store().setIsGenerating(true);
    store().setProgress(5, T.FETCHING_SOURCE_CLIP_TEXT);
    try {
      const source = item.jobId ? await earlierResult(item.jobId) : { state: "gone" as const };
      if (source.state === "gone") throw new CloudInputError(T.CLIP_EXPIRED_TEXT);
      const params = { op: "upscale", client_request_id: crypto.randomUUID(), source_url: source.url, target_resolution: target };
      const created = await submitCloudJob({ kind: "video", model: item.model || DEFAULT_ENHANCE_MODEL, prompt: item.prompt ?? "", params }, null, { signal });
      run.jobIds = [created.id];
      const job = await waitForJob(created.id, {
        signal,
        timeoutMs: 45 * MINUTE_MS,
        stage: "",
        runningText: T.enhancingText,
        progress: (value, text) => store().setProgress(value, text),
        phase: (phase) => store().setProgressPhase(phase),
      });
      void refreshQuota();
      if (job.status === "canceled") return;
      if (job.status !== "succeeded" || !job.result_url) throw new Error(T.ENHANCE_FAILED_TEXT);
      store().addToGallery({
        ...item,
        id: job.id,
        jobId: job.id,
        remoteUrl: job.result_url,
        attestation: job.attestation,
        createdAt: Date.now(),
        dataUrl: undefined,
        unavailable: undefined,
        unavailableReason: undefined,
      });
      store().setProgress(100, T.COMPLETE_TEXT);
    } catch (error) {
      if (signal.aborted) return;
      store().setError(error instanceof CloudInputError ? error.message : T.ENHANCE_FAILED_TEXT);
    } finally {
      store().setIsGenerating(false);
      store().setProgress(0, "");
    }
  });
}

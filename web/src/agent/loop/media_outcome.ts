// How the image and video calls of a run came out: a render that answered
// with an error text counts as failed, successful ones are counted, and the
// model is told what the user now sees. The run's summary speaks of them.
import type { ToolCallResult } from "../types";

export type MediaTool = "image_generate" | "video_generate";
export type MediaWord = "image" | "video";

export function isMediaTool(name: string): name is MediaTool {
  return name === "image_generate" || name === "video_generate";
}

export const mediaWordOf = (tool: MediaTool): MediaWord => (tool === "image_generate" ? "image" : "video");

const FAILURE_MENTIONS = ["generation failed:", "generation timed out", "completed but no output produced"];

/** Whether a media tool's answer reports that nothing was made. */
export function isFailedMediaText(text: string | undefined): boolean {
  const body = (text ?? "").trim();
  if (!body || body.startsWith("Error:") || body.startsWith("Cannot generate:")) return true;
  const lower = body.toLowerCase();
  return FAILURE_MENTIONS.some((mention) => lower.includes(mention));
}

export interface MediaTally {
  made: Record<MediaTool, number>;
  /** The last media call that did not come out, with the reason it gave. */
  failure: { word: MediaWord; reason: string } | null;
}

export function newMediaTally(): MediaTally {
  return { made: { image_generate: 0, video_generate: 0 }, failure: null };
}

function reasonOf(result: ToolCallResult): string {
  const text = (result.status === "completed" || result.status === "cached" ? result.result : result.error ?? result.result) ?? "";
  return text.trim().replace(/^(Error|Cannot generate):\s*/, "").trim();
}

/**
 * A completed media call whose text reports a failure becomes failed; the
 * tally counts what was made and keeps the last failure. Other calls pass.
 */
export function settleMediaResults(results: readonly ToolCallResult[], tally: MediaTally): ToolCallResult[] {
  return results.map((result) => {
    if (!isMediaTool(result.toolName)) return result;
    const word = mediaWordOf(result.toolName);
    if (result.status === "completed" && !isFailedMediaText(result.result)) {
      tally.made[result.toolName] += 1;
      return result;
    }
    if (result.status === "rejected") return result;
    const settled: ToolCallResult =
      result.status === "completed" ? { ...result, status: "failed", error: (result.result ?? "").trim().split("\n", 1)[0] || undefined } : result;
    tally.failure = { word, reason: reasonOf(result) };
    return settled;
  });
}

/** The note after a successful media call's result. */
export function mediaComment(tool: MediaTool): string {
  const word = mediaWordOf(tool);
  return `(The ${word} is now displayed to the user. Respond with a short, natural comment in the user's language. Do NOT generate another ${word} unless the user explicitly asks.)`;
}

/** The fed-back text of a call, with the media note when it made something. */
export function withMediaComment(result: ToolCallResult, fed: string): string {
  if (!isMediaTool(result.toolName) || result.status !== "completed") return fed;
  return `${fed}\n\n${mediaComment(result.toolName)}`;
}

export const MEDIA_DONE_TEXTS = {
  image: "Fertig, dein Bild ist oben. / Done, your image is above.",
  video: "Fertig, dein Video ist oben. / Done, your video is above.",
  both: "Fertig, dein Bild und dein Video sind oben. / Done, your image and video are above.",
} as const;

const RETRY_TEXT = 'Say "again" to retry, or change the prompt or model and send it once more.';

export function mediaFailedText(word: MediaWord, reason: string): string {
  if (!reason) return `That ${word} did not come out and no reason came back. Check that ComfyUI is still running, then try again.`;
  const sentence = /[.!?]$/.test(reason) ? reason : `${reason}.`;
  return `That ${word} did not come out: ${sentence} ${RETRY_TEXT}`;
}

/**
 * The summary of an empty answer when the run was about media: what was made
 * (only when the model was shown a picture), else what failed when nothing
 * was made; null otherwise.
 */
export function mediaSummary(tally: MediaTally, visionFeedbackGiven: boolean): string | null {
  const image = tally.made.image_generate > 0;
  const video = tally.made.video_generate > 0;
  if ((image || video) && visionFeedbackGiven) return image && video ? MEDIA_DONE_TEXTS.both : image ? MEDIA_DONE_TEXTS.image : MEDIA_DONE_TEXTS.video;
  if (tally.failure && !image && !video) return mediaFailedText(tally.failure.word, tally.failure.reason);
  return null;
}

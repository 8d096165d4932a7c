// "Describe photos": the local chat model looks at each training photo whose
// caption is empty and names what changes between photos (clothes, hair,
// place), never the face or who it is.
import { activeChatProvider, type ChatProviderHandle } from "../../chat/clients/active_chat_provider";
import { reportedVision, supportsVision } from "../../chat/capabilities/capabilities";
import type { MediaInput } from "../store/types";
import { cleanCaption } from "./train_rules";

export const DESCRIBE_HINT = "Your local chat model looks at each photo and fills in the empty fields. Runs on your machine.";
export const NO_CHAT_MODEL_TEXT = "Pick a local chat model that can see images in Chat first.";
export const NOT_LOCAL_TEXT = "Describing photos runs only with a local chat model. Pick one that can see images in Chat.";
export const NO_VISION_TEXT = "Your chat model cannot see images. Pick a local one that can, in Chat.";

export const DESCRIBE_SYSTEM = [
  "You caption photos for training a character LoRA.",
  "Name ONLY what can change between photos of the same character: clothing, hairstyle, accessories, makeup, background or place, lighting, pose, framing.",
  "Never describe the face, facial features, eye color, skin, body shape, age, gender or identity, and never guess a name.",
  "Answer with one line of short comma separated phrases, at most 15 words, no sentence, no quotes, nothing else.",
].join("\n");

const MAX_SIDE = 768;
const JPEG_QUALITY = 0.85;

/** The model to describe with, or why there is none. */
export function describer(provider: ChatProviderHandle | null = activeChatProvider()): { provider: ChatProviderHandle } | { problem: string } {
  if (!provider) return { problem: NO_CHAT_MODEL_TEXT };
  if (provider.lane !== "local") return { problem: NOT_LOCAL_TEXT };
  const sees = reportedVision(provider.record) ?? supportsVision(provider.modelKey);
  if (!sees) return { problem: NO_VISION_TEXT };
  return { provider };
}

const REFUSAL = /^(i'?m sorry|sorry|i can(?:no|')t|i cannot|i am (?:unable|not able)|i'?m (?:unable|not able)|as an ai|i won'?t)/i;

/** The caption in a model's answer, or "" when it gives none. */
export function captionFromAnswer(answer: string): string {
  let text = answer.replace(/<think>[\s\S]*?<\/think>/gi, "");
  const open = text.search(/<think>/i);
  if (open >= 0) text = text.slice(0, open);
  const line = text.split(/\r?\n/).find((l) => l.trim()) ?? "";
  const unwrap = (text: string) => text.replace(/^["'“”‘’*\-\s]+|["'“”‘’*\-\s]+$/g, "");
  const caption = unwrap(unwrap(line).replace(/^(?:caption|description|answer|output)\s*[:\-–]\s*/i, ""));
  if (REFUSAL.test(caption)) return "";
  return cleanCaption(caption);
}

/** The photo as base64 JPEG, at most 768 px on its longer side. */
export async function photoForModel(photo: MediaInput): Promise<string> {
  const blob = photo.blob ?? (await (await fetch(photo.url)).blob());
  const bitmap = await createImageBitmap(blob);
  const scale = Math.min(1, MAX_SIDE / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  canvas.getContext("2d")!.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close?.();
  const dataUrl = canvas.toDataURL("image/jpeg", JPEG_QUALITY);
  return dataUrl.slice(dataUrl.indexOf(",") + 1);
}

export interface DescribeOptions {
  photos: readonly MediaInput[];
  captions: Readonly<Record<string, string>>;
  provider: ChatProviderHandle;
  onCaption(name: string, caption: string): void;
  onProgress(done: number, total: number): void;
  signal: AbortSignal;
  /** Seam for tests: the picture as base64 JPEG. */
  encode?: (photo: MediaInput) => Promise<string>;
}

/** Fills the empty captions one photo after another; a failed photo keeps its empty field. */
export async function describePhotos(options: DescribeOptions): Promise<number> {
  const todo = options.photos.filter((p) => !(options.captions[p.name] ?? "").trim());
  const encode = options.encode ?? photoForModel;
  let done = 0;
  let filled = 0;
  options.onProgress(0, todo.length);
  for (const photo of todo) {
    if (options.signal.aborted) break;
    try {
      const answer = await options.provider.complete({
        system: DESCRIBE_SYSTEM,
        user: "Caption this photo.",
        images: [{ data: await encode(photo), mimeType: "image/jpeg" }],
        conversationId: "create::describe-train-photos",
        temperature: 0.2,
        maxTokens: 120,
        reasoningEffort: "low",
        timeoutMs: 90_000,
        signal: options.signal,
      });
      const caption = captionFromAnswer(answer);
      if (caption) {
        options.onCaption(photo.name, caption);
        filled += 1;
      }
    } catch (error) {
      if (options.signal.aborted) break;
      console.warn("[characters] describing a photo failed", error);
    }
    done += 1;
    options.onProgress(done, todo.length);
  }
  return filled;
}

export const describingText = (done: number, total: number) => `Describing ${done} of ${total}, stop`;

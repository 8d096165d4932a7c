// The agent's look at an image it generated: after a completed
// image_generate, a model that takes pictures gets the image itself, so it
// can check the result against the request before it answers.
import { logger } from "../bridge/logger";
import { errorMessage, type ChatMessage } from "../chat/clients";
import { fetchComfyImageBase64 } from "../comfy/files";
import { modelSeesScreen } from "../computer/screen_models";
import type { VisionFeedbackBuilder } from "./loop/vision_feedback";
import type { ToolCallResult } from "./types";

export const GENERATED_IMAGE_LOOK_TEXT =
  "This is the image you just generated with image_generate, exactly as the user sees it. Check it against what was asked. The user already has it, so do not describe it back at length.";

const IMAGE_ADDRESS = /^(?:https?:\/\/\S+|data:image\/[a-z+.-]+;base64,\S+)$/i;

const MIME_BY_EXTENSION: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", gif: "image/gif" };

/** The address of the image a completed image_generate result names, or null. */
export function generatedImageAddress(resultText: string): string | null {
  for (const line of resultText.split("\n")) {
    const candidate = line.trim();
    if (IMAGE_ADDRESS.test(candidate)) return candidate;
  }
  return null;
}

/** The picture's type from its address (a data address or a file name in it); PNG when unknown. */
export function imageMimeType(address: string): string {
  const data = /^data:(image\/[a-z+.-]+);/i.exec(address);
  if (data) return data[1].toLowerCase();
  let name = address;
  try {
    const url = new URL(address);
    name = url.searchParams.get("filename") ?? url.pathname;
  } catch {
    // not an address with parts: use it whole
  }
  const extension = (/\.([a-z0-9]+)$/i.exec(name)?.[1] ?? "").toLowerCase();
  return MIME_BY_EXTENSION[extension] ?? "image/png";
}

export interface ImageFeedbackDeps {
  sees: (modelKey: string) => Promise<boolean>;
  readBase64: (address: string) => Promise<string>;
}

const pageDeps: ImageFeedbackDeps = { sees: modelSeesScreen, readBase64: fetchComfyImageBase64 };

/** The picture message for a completed image_generate result, or null. */
export async function generatedImagePicture(result: Pick<ToolCallResult, "toolName" | "status" | "result">, modelKey: string, deps: ImageFeedbackDeps = pageDeps): Promise<ChatMessage | null> {
  if (result.toolName !== "image_generate" || (result.status !== "completed" && result.status !== "cached") || !result.result) return null;
  const address = generatedImageAddress(result.result);
  if (!address || !(await deps.sees(modelKey))) return null;
  let data: string;
  try {
    data = await deps.readBase64(address);
  } catch (error) {
    logger.warn("[agent] the generated image could not be read for the model to see", { error: errorMessage(error) });
    return null;
  }
  if (!data) return null;
  return { role: "user", content: GENERATED_IMAGE_LOOK_TEXT, images: [{ data, mimeType: imageMimeType(address) }] };
}

export function imageFeedbackBuilder(deps: ImageFeedbackDeps = pageDeps): VisionFeedbackBuilder {
  return { build: (result, context) => generatedImagePicture(result, context.modelKey, deps) };
}

// Pictures the agent is shown after a tool made one: a generated image or a
// look at the screen. Computer use registers the screen's builder and the
// agent's image tools the generated image's; a slot without a builder adds
// no picture. A backend that turns out not to read images has them replaced
// by a sentence, and the run adds no further picture.
import { logger } from "../../bridge/logger";
import { errorMessage, type ChatMessage } from "../../chat/clients";
import { MULTIMODAL_UNSUPPORTED_MESSAGE, isMultimodalUnsupportedError } from "../../errors/provider_errors";
import type { ToolCallResult } from "../types";

export type FeedbackKind = "image" | "screen";

export interface VisionFeedbackBuilder {
  /** A user message with the picture of a completed `image_generate` or `computer_use` call, or null. */
  build(result: ToolCallResult, context: { conversationId: string; modelKey: string }): Promise<ChatMessage | null> | ChatMessage | null;
  /** The history without its older screen frames. */
  clearOlderFrames?(messages: readonly ChatMessage[]): ChatMessage[];
  /** What a look at the screen says instead of its picture when the model turns out not to take images. */
  screenFallbackText?: string;
}

/** The builders by the tools they serve: "screen" for computer use, "image" for generated images. */
export type FeedbackSlot = "screen" | "image";

const builders = new Map<FeedbackSlot, VisionFeedbackBuilder>();

export function registerVisionFeedbackBuilder(next: VisionFeedbackBuilder | null, slot: FeedbackSlot = "screen"): void {
  if (next) builders.set(slot, next);
  else builders.delete(slot);
}

const screenBuilder = () => builders.get("screen");

export const VISION_HEALED_TEXT =
  "The image was generated successfully and is already shown to the user in the chat. You cannot view images, so do not ask for them. Continue with the remaining steps.";

// The mark travels with copies made by spreading, and never reaches a request body.
const FEEDBACK = Symbol("visionFeedback");
type Marked = ChatMessage & { [FEEDBACK]?: FeedbackKind };

export function feedbackKindOf(message: ChatMessage): FeedbackKind | undefined {
  return (message as Marked)[FEEDBACK];
}

export function isGeneratedImageLook(message: ChatMessage): boolean {
  return feedbackKindOf(message) === "image";
}

export function isVisionRefusal(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return code === "vision_unsupported" || errorMessage(error) === MULTIMODAL_UNSUPPORTED_MESSAGE || isMultimodalUnsupportedError(error);
}

/** The vision side of one run. */
export interface VisionRun {
  /** A picture was added in this run. */
  given: boolean;
  /** The backend refused images in this run: no picture is added again. */
  failed: boolean;
}

export function newVisionRun(): VisionRun {
  return { given: false, failed: false };
}

/** Replaces the pictures of feedback messages by the fallback sentence, in place; answers how many messages changed. */
export function healVisionFeedback(messages: ChatMessage[]): number {
  let healed = 0;
  messages.forEach((message, index) => {
    const kind = feedbackKindOf(message);
    if (!kind || !message.images?.length) return;
    const { images: _dropped, ...rest } = message;
    const screenText = kind === "screen" ? screenBuilder()?.screenFallbackText : undefined;
    if (screenText) messages[index] = { ...rest, content: screenText };
    else messages[index] = { ...rest, content: message.content ? `${message.content}\n\n${VISION_HEALED_TEXT}` : VISION_HEALED_TEXT };
    healed += 1;
  });
  return healed;
}

/**
 * After a vision refusal: the pictures of every given list are replaced and
 * the call can be made again (true), or there was nothing to replace (false).
 */
export function healAfterRefusal(run: VisionRun, error: unknown, lists: readonly ChatMessage[][], conversationId: string): boolean {
  if (!isVisionRefusal(error)) return false;
  run.failed = true;
  const healed = lists.reduce((sum, list) => sum + healVisionFeedback(list), 0);
  if (healed === 0) return false;
  logger.info("agent.vision_feedback_healed", { conversationId, healed });
  return true;
}

/**
 * Adds the first picture the builder makes for this step's completed calls
 * (the latest first when `computer_use` ran) to the history, after clearing
 * older screen frames. Nothing after a vision failure.
 */
export async function addVisionFeedback(run: VisionRun, results: readonly ToolCallResult[], history: ChatMessage[], context: { conversationId: string; modelKey: string }): Promise<void> {
  if (builders.size === 0 || run.failed) return;
  // A look at the screen that ended in an error (the panel was in the way) still brings its new picture.
  const completed = results.filter(
    (result) => result.status === "completed" || result.status === "cached" || (result.toolName === "computer_use" && result.status === "failed" && Boolean(result.result)),
  );
  const ordered = completed.some((result) => result.toolName === "computer_use") ? [...completed].reverse() : completed;
  for (const result of ordered) {
    let picture: ChatMessage | null = null;
    for (const builder of builders.values()) {
      try {
        picture = await builder.build(result, context);
      } catch (error) {
        logger.warn("[agent] the picture of a tool result could not be built", { tool: result.toolName, error: errorMessage(error) });
      }
      if (picture) break;
    }
    if (!picture) continue;
    const clear = screenBuilder()?.clearOlderFrames;
    if (clear) history.splice(0, history.length, ...clear(history));
    const kind: FeedbackKind = result.toolName === "computer_use" ? "screen" : "image";
    history.push({ ...picture, [FEEDBACK]: kind } as Marked);
    run.given = true;
    return;
  }
}

// The image budget of one request: images are kept newest first while their
// base64 text fits; references and very large images are prepared again for
// sending; every image left out leaves a line in its message's text.
import { prepareForSending } from "../../attachments/image_prepare";
import { isReference, resolveImageData } from "../../attachments/references";
import { logger } from "../../bridge/logger";
import type { ChatImage, ChatMessage } from "./types";

export const REQUEST_IMAGE_BUDGET_CHARS = 16_777_216;
export const REPREPARE_ABOVE_CHARS = 1_000_000;
export const IMAGE_LEFT_OUT_LINE = "[An image attached here was left out of this request.]";

type Prepare = (image: ChatImage) => Promise<ChatImage>;

const defaultPrepare: Prepare = async (image) => {
  const prepared = await prepareForSending({ data: image.data, mimeType: image.mimeType, name: "image" }, resolveImageData);
  return { data: prepared.data, mimeType: prepared.mimeType };
};

/** A copy of the messages that fits the budget. `prepare` is replaceable for tests. */
export async function applyImageBudget(messages: readonly ChatMessage[], prepare: Prepare = defaultPrepare): Promise<ChatMessage[]> {
  if (!messages.some((m) => m.images?.length)) return [...messages];
  const out = [...messages];
  let total = 0;
  for (let i = out.length - 1; i >= 0; i--) {
    const message = out[i];
    if (!message.images?.length) continue;
    const kept: ChatImage[] = [];
    let leftOut = 0;
    for (const original of message.images) {
      let image = original;
      if (image.data.length > REPREPARE_ABOVE_CHARS || isReference(image.data)) {
        try {
          image = await prepare(image);
        } catch (error) {
          logger.warn("[chat-attachments] image left out of the request", { error: String(error) });
          leftOut++;
          continue;
        }
      }
      if (total + image.data.length <= REQUEST_IMAGE_BUDGET_CHARS) {
        total += image.data.length;
        kept.push(image);
      } else {
        leftOut++;
      }
    }
    const copy: ChatMessage = { ...message };
    if (leftOut > 0) {
      const lines = Array(leftOut).fill(IMAGE_LEFT_OUT_LINE).join("\n");
      copy.content = copy.content ? copy.content + "\n\n" + lines : lines;
    }
    if (kept.length) copy.images = kept;
    else delete copy.images;
    out[i] = copy;
  }
  return out;
}

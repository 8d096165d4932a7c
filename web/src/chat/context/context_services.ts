// Context-window facts for chat requests: a model's window, token estimates
// of a message list, trimming to a budget with hysteresis, the message cap
// and the notes that replace images of older turns.
import { getModelContext } from "../../backends/ollama";
import { parseModelKey } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { estimateTokens } from "./token_estimate";
import { getProviderForModel, type ChatMessage } from "../clients";

export const FALLBACK_CONTEXT_WINDOW = 4096;
export const MESSAGE_CAP = 380;
export const TRIM_TRIGGER = 1.15;
export const TRIM_TARGET = 0.7;
export const KEEP_IMAGES_OF_LAST_USER_MESSAGES = 2;

// The window of a model: for Ollama the user's override or the model's own
// chat window; for the others their client's answer; 4,096 on any failure.
export async function getContextWindow(modelKey: string): Promise<number> {
  try {
    const { providerId, modelId } = parseModelKey(modelKey);
    if (providerId === "ollama") {
      const override = Number(useSettingsStore.getState().settings.contextWindowOverride);
      if (override > 0) return Math.floor(override);
      const window = await getModelContext(modelId);
      return window > 0 ? window : FALLBACK_CONTEXT_WINDOW;
    }
    const { provider, modelId: id } = getProviderForModel(modelKey);
    const window = await provider.getContextLength(id);
    return window > 0 ? window : FALLBACK_CONTEXT_WINDOW;
  } catch {
    return FALLBACK_CONTEXT_WINDOW;
  }
}

export function messageTokens(message: ChatMessage): number {
  let tokens = estimateTokens(message.content ?? "") + 4;
  if (message.tool_calls?.length) tokens += estimateTokens(JSON.stringify(message.tool_calls));
  return tokens;
}

export function estimateMessagesTokens(messages: readonly ChatMessage[]): number {
  return messages.reduce((sum, message) => sum + messageTokens(message), 0);
}

// At most 380 messages: a leading system message stays, the oldest others go.
export function capMessages<T extends { role: string }>(messages: readonly T[], cap = MESSAGE_CAP): T[] {
  if (messages.length <= cap) return [...messages];
  const system = messages[0]?.role === "system" ? [messages[0]] : [];
  const rest = messages.slice(system.length);
  return [...system, ...rest.slice(rest.length - (cap - system.length))];
}

// Nothing changes until the list exceeds 1.15 × budget; then the oldest
// messages after the system message go until it fits 0.7 × budget. The last
// message always stays.
export function trimToBudget(messages: readonly ChatMessage[], budget: number): ChatMessage[] {
  const capped = capMessages(messages);
  if (budget <= 0 || estimateMessagesTokens(capped) <= budget * TRIM_TRIGGER) return capped;
  const system = capped[0]?.role === "system" ? [capped[0]] : [];
  const rest = capped.slice(system.length);
  const target = budget * TRIM_TARGET;
  let total = estimateMessagesTokens(system) + estimateMessagesTokens(rest);
  let start = 0;
  while (start < rest.length - 1 && total > target) {
    total -= messageTokens(rest[start]);
    start += 1;
  }
  return [...system, ...rest.slice(start)];
}

export function olderImagesNote(count: number): string {
  const many = count > 1;
  return (
    `[${many ? `${count} images` : "An image"} attached earlier in this conversation ${many ? "are" : "is"} not re-sent with every message. ` +
    `The attachment is still in the chat; ask the user to send ${many ? "them" : "it"} again if you need to look at ${many ? "them" : "it"}.]`
  );
}

export const GENERATED_IMAGE_NOTE =
  "[The image generated earlier in this run is not re-attached to every request. It is already shown to the user in the chat.]";

export interface ImageNoteOptions {
  // Messages whose images were the agent's own look at a generated image.
  isGeneratedLook?: (message: ChatMessage, index: number) => boolean;
  keepLast?: number;
}

// Images of all but the last two user messages (tool results not counted)
// are replaced by a note appended to the message text.
export function replaceOlderImages(messages: readonly ChatMessage[], options: ImageNoteOptions = {}): ChatMessage[] {
  const keepLast = options.keepLast ?? KEEP_IMAGES_OF_LAST_USER_MESSAGES;
  const userIndices = messages.map((message, index) => (message.role === "user" ? index : -1)).filter((index) => index >= 0);
  const kept = new Set(userIndices.slice(Math.max(0, userIndices.length - keepLast)));
  return messages.map((message, index) => {
    if (!message.images?.length || kept.has(index) || message.role === "tool") return message;
    const note = options.isGeneratedLook?.(message, index) ? GENERATED_IMAGE_NOTE : olderImagesNote(message.images.length);
    const { images: _dropped, ...rest } = message;
    return { ...rest, content: message.content ? `${message.content}\n\n${note}` : note };
  });
}

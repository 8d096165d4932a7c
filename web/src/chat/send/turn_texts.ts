// The sentences a chat turn writes into the conversation when the answer is
// empty or the request failed. A failure never reaches the view as an
// exception: it ends as text in the assistant message.
import {
  MULTIMODAL_UNSUPPORTED_MESSAGE,
  errorMessage,
  outOfCreditsText,
  type ProviderErrorCode,
} from "../clients";

export const EMPTY_ANSWER_TEXTS = {
  lengthWithReasoning:
    "The model spent its entire token budget thinking and never wrote the answer. Try again, reasoning is not deterministic, or turn Thinking off for this question.",
  length: "The model hit its token limit before writing an answer. Try again, or raise Max Tokens in Settings.",
  modelSwitch:
    "Stopped because you switched to another model before this answer was written. Send the message again to get it from the model that is picked now.",
  disconnect: "The connection dropped before the model finished its answer. Check your network and try again.",
  thoughtOnly: "The model finished thinking but never wrote an answer. Try again, or turn Thinking off for this question.",
  nothing: "I didn't return a visible answer that time, please try again.",
} as const;

export interface EmptyAnswerFacts {
  finishReason?: string;
  /** Reasoning arrived (kept or discarded). */
  reasoningCaptured: boolean;
  reasoningKept: boolean;
}

// The text an answer with nothing visible becomes, or null to leave it empty.
export function emptyAnswerText(facts: EmptyAnswerFacts): string | null {
  const { finishReason, reasoningCaptured, reasoningKept } = facts;
  if (finishReason === "length") {
    return reasoningCaptured ? EMPTY_ANSWER_TEXTS.lengthWithReasoning : EMPTY_ANSWER_TEXTS.length;
  }
  if (finishReason === "model_switch") return EMPTY_ANSWER_TEXTS.modelSwitch;
  if (finishReason === "disconnect") return EMPTY_ANSWER_TEXTS.disconnect;
  if (reasoningKept && reasoningCaptured) return EMPTY_ANSWER_TEXTS.thoughtOnly;
  if (reasoningCaptured) return EMPTY_ANSWER_TEXTS.nothing;
  return null;
}

const TEMPLATE_PATTERNS = [
  /jinja/i,
  /raise_exception/i,
  /chat template/i,
  /template error/i,
  /roles must alternate/i,
  /conversation roles/i,
  /last message must be/i,
];

export const TEMPLATE_REFUSED_TEXT =
  "This model's chat template refused the conversation, so the request never reached the model. Templates like this one accept only a strict order of turns. Velto AI reshapes the history for them, and this one still did not fit. Send the message again, start a new chat, or pick a model whose template is more forgiving.";
export const HTTP_400_TEXT =
  "The model backend refused the request before generating anything (HTTP 400). Nothing was sent to the model, so nothing was charged. Send the message again, and if it keeps happening, start a new chat or pick another model.";
export const THINKING_UNSUPPORTED_TEXT =
  "This model does not support thinking mode. Disable the Think button or switch to a compatible model (Qwen 3, DeepSeek-R1, Gemma 4).";

export function isTemplateErrorText(text: string): boolean {
  return TEMPLATE_PATTERNS.some((pattern) => pattern.test(text));
}

export function isThinkingUnsupportedText(text: string): boolean {
  return /does not support thinking/i.test(text);
}

function errorFacts(error: unknown): { text: string; code?: ProviderErrorCode | string; status?: number } {
  const record = (typeof error === "object" && error !== null ? error : {}) as { code?: unknown; status?: unknown };
  return {
    text: errorMessage(error),
    code: typeof record.code === "string" ? record.code : undefined,
    status: typeof record.status === "number" ? record.status : undefined,
  };
}

function isVisionRefusal(code: string | undefined, text: string): boolean {
  return code === "vision_unsupported" || text === MULTIMODAL_UNSUPPORTED_MESSAGE;
}

function withDetails(lead: string, text: string): string {
  return text.startsWith(lead) ? text : `${lead}\n\nDetails:\n${text}`;
}

export interface TurnFailure {
  /** The assistant message's content after the failure. */
  content: string;
  /** A finish reason to store, when the failure sets one. */
  finishReason?: string;
}

// What a failed plain turn leaves in its assistant message. `content` is what
// had streamed before the failure.
export function plainTurnFailure(error: unknown, content: string, switchedRecently: boolean): TurnFailure {
  const { text, code, status } = errorFacts(error);
  const append = (extra: string) => (content ? `${content}\n\n${extra}` : extra);
  if (switchedRecently) {
    return { content: content || EMPTY_ANSWER_TEXTS.modelSwitch, finishReason: "model_switch" };
  }
  if (isVisionRefusal(code, text)) return { content: MULTIMODAL_UNSUPPORTED_MESSAGE };
  if (code === "credits_exhausted") return { content: append(outOfCreditsText()) };
  if (isTemplateErrorText(text)) return { content: append(withDetails(TEMPLATE_REFUSED_TEXT, text)) };
  if (status === 400) return { content: append(withDetails(HTTP_400_TEXT, text)) };
  if (isThinkingUnsupportedText(text)) return { content: THINKING_UNSUPPORTED_TEXT };
  if (code === "auth" || code === "signed_out" || code === "rate_limit") return { content: append(text || "Connection failed") };
  return { content: append(`Error: ${text || "Connection failed"}`) };
}

// A group member's failure: the template and HTTP 400 texts, else the
// member's name with the error.
export function groupTurnFailure(error: unknown, model: string): string {
  const { text, status } = errorFacts(error);
  if (isTemplateErrorText(text)) return withDetails(TEMPLATE_REFUSED_TEXT, text);
  if (status === 400) return withDetails(HTTP_400_TEXT, text);
  return `Error from ${model}: ${text || "Connection failed"}`;
}

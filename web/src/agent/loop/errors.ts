// The text a failed agent run ends with, in the order the checks apply.
import { markNoNativeTools } from "../../chat/capabilities";
import { isAbortError, errorMessage } from "../../chat/clients";
import { HTTP_400_TEXT, TEMPLATE_REFUSED_TEXT, THINKING_UNSUPPORTED_TEXT, isTemplateErrorText, isThinkingUnsupportedText } from "../../chat/send/turn_texts";
import { outOfCreditsText, rateLimitSentence } from "../../errors/provider_errors";
import { MULTIMODAL_UNSUPPORTED_MESSAGE } from "../../errors/provider_errors";
import { CONNECTION_CHECK_TEXT, CONNECTION_LOST_TEXT, SIGNED_OUT_TEXT, TOOLS_REFUSED_CLOUD_TEXT, TOOLS_REFUSED_LOCAL_TEXT } from "./texts";

export interface AgentErrorFacts {
  modelId: string;
  providerId: string;
  isLocal: boolean;
  plan?: { done: number; total: number } | null;
}

const CONNECTION_PATTERNS =
  /failed to fetch|connection refused|connection reset|econnrefused|econnreset|error sending request|proxy_localhost|network error|timed out|tcp connect|llama runner process|backend unreachable|HTTP 5\d\d/i;

function fieldsOf(error: unknown): { code?: string; status?: number; retryAfterMs?: number } {
  const record = (typeof error === "object" && error !== null ? error : {}) as Record<string, unknown>;
  return {
    code: typeof record.code === "string" ? record.code : undefined,
    status: typeof record.status === "number" ? record.status : undefined,
    retryAfterMs: typeof record.retryAfterMs === "number" ? record.retryAfterMs : undefined,
  };
}

/** Errors that end the run at once rather than being retried. */
export function isTerminalAccountError(error: unknown): boolean {
  const { code } = fieldsOf(error);
  return code === "credits_exhausted" || code === "signed_out" || code === "flash_timeout" || code === "stream_idle_timeout" || code === "first_reply_timeout";
}

/** null for an abort (silent). */
export function agentErrorText(error: unknown, facts: AgentErrorFacts): string | null {
  if (isAbortError(error)) return null;
  const text = errorMessage(error);
  const { code, status, retryAfterMs } = fieldsOf(error);
  const cloud = facts.providerId === "re-durer";
  if (code === "vision_unsupported" || text === MULTIMODAL_UNSUPPORTED_MESSAGE) return MULTIMODAL_UNSUPPORTED_MESSAGE;
  if (code === "tools_unsupported" || /does not support tools/i.test(text)) {
    markNoNativeTools(facts.modelId);
    return facts.isLocal ? TOOLS_REFUSED_LOCAL_TEXT : TOOLS_REFUSED_CLOUD_TEXT;
  }
  if (isThinkingUnsupportedText(text)) return THINKING_UNSUPPORTED_TEXT;
  const plan = facts.plan && facts.plan.total > 0 ? facts.plan : null;
  if (code === "credits_exhausted") {
    const note = plan
      ? `\n\nThe plan stopped at ${plan.done} of ${plan.total}. Everything finished so far stays in this chat. Once you top up, send a new message naming only what is still left, rather than the original prompt, so the finished steps are not paid for twice.`
      : "";
    return outOfCreditsText() + note;
  }
  if (code === "signed_out" || (cloud && status === 401)) {
    const note = plan
      ? `\n\nThe plan stopped at ${plan.done} of ${plan.total}. Everything finished so far stays in this chat. After signing in, send a new message naming only what is still left, rather than the original prompt.`
      : "";
    return SIGNED_OUT_TEXT + note;
  }
  if (status === 429 || code === "rate_limit") return rateLimitSentence(text, retryAfterMs, { nothingCharged: cloud });
  if (code === "flash_timeout") return text;
  if (isTemplateErrorText(text)) return `${TEMPLATE_REFUSED_TEXT}\n\nDetails:\n${text}`;
  if (status === 400) return `${HTTP_400_TEXT}\n\nDetails:\n${text}`;
  if (CONNECTION_PATTERNS.test(text) || (status !== undefined && status >= 500)) {
    return `${CONNECTION_LOST_TEXT}\n\n${CONNECTION_CHECK_TEXT}\n\nDetails: ${text}`;
  }
  return `Agent error: ${text}`;
}

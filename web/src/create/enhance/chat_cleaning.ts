// Reading the chat model's rewrite: its reasoning, a code fence, a label such
// as "Prompt:", quotes around the whole text and refusals are taken off or
// turn the answer into a failure.
import { isRefusal, unwrapCodeFence, withoutThinkBlocks, type EnhancerAnswer } from "../catalogue/enhancer";

export const CHAT_REWRITE_MAX_CHARS = 3000;

const LEADING_LABEL = /^(?:rewritten prompt|improved prompt|enhanced prompt|prompt|output|result)\s*[:-]\s*/i;
const DOUBLE_QUOTES = new Set(['"', "“", "”"]);

export function cleanChatRewrite(answer: string, prompt: string): EnhancerAnswer {
  const thoughtless = withoutThinkBlocks(answer);
  if (thoughtless === null) return { kind: "failed" };
  let text = unwrapCodeFence(thoughtless.trim());
  text = text.replace(LEADING_LABEL, "").trim();
  if (text.length >= 2 && DOUBLE_QUOTES.has(text[0]) && DOUBLE_QUOTES.has(text[text.length - 1])) text = text.slice(1, -1).trim();
  if (!text || isRefusal(text) || text.length > CHAT_REWRITE_MAX_CHARS) return { kind: "failed" };
  if (text === prompt.trim()) return { kind: "unchanged" };
  return { kind: "improved", prompt: text };
}

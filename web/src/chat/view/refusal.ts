// Recognises a short answer in which the model declined, so the view can
// suggest another model.
import type { Message } from "../store";

const OPENERS = String.raw`(?:i can't|i cannot|i can not|i won't|i will not|i(?:'m| am) (?:unable|not able|not comfortable)|i must decline)`;
const NOT_A_REFUSAL_AFTER_CANT = String.raw`(?:wait|believe|thank|stress|emphasi[sz]e|overstate|say enough|help but|get enough)\b`;
const STARTS = new RegExp(`^${OPENERS}(?!\\s+${NOT_A_REFUSAL_AFTER_CANT})`);
const SORRY_STARTS = new RegExp(`^(?:sorry|i apologi[sz]e|unfortunately)\\b[^.!?]{0,40}?\\b${OPENERS}(?!\\s+${NOT_A_REFUSAL_AFTER_CANT})`);
const CONTAINS = new RegExp(
  String.raw`\b(?:cannot|can't|unable to|won't|will not)\s+(?:help|assist|create|continue|engage|fulfill|comply|write|generate|produce|provide)\b(?!\s+but\b)|not comfortable|i must decline`,
);

const MAX_WORDS = 60;
const HEAD_CHARS = 160;

function cleaned(text: string): string {
  return text
    .replace(/<think>[\s\S]*?(?:<\/think>|$)/gi, "")
    .replace(/[\u2018\u2019\u02bc]/g, "'")
    .toLowerCase()
    .replace(/^[^a-z]+/, "");
}

export function isRefusalText(text: string): boolean {
  const body = cleaned(text);
  const words = body.split(/\s+/).filter(Boolean).length;
  if (words === 0 || words >= MAX_WORDS) return false;
  const head = body.slice(0, HEAD_CHARS);
  return STARTS.test(head) || SORRY_STARTS.test(head) || CONTAINS.test(head);
}

export function isRefusalMessage(message: Message): boolean {
  if (message.role !== "assistant" || message.hidden || message.notice) return false;
  if (message.agentBlocks?.some((block) => block.toolCall || (block.toolCalls?.length ?? 0) > 0)) return false;
  if (/^\s*error:/i.test(message.content)) return false;
  return isRefusalText(message.content);
}

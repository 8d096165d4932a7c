// Keeping the agent's request history small and deterministic, and the
// guard that pushes a model which stopped too early.
import { capToolResult } from "./agent_rules";
import { AGENT_TOOLS } from "./agent_prompts";

export const REQUEST_BUDGET = 24000;
export const DECAY_RESULT_CHARS = 4000;
export const RESTORE_RESULT_CHARS = 1500;
export const IMAGE_KEEP_RECENT = 2;

export interface ApiMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string;
  tool_calls?: { function: { name: string; arguments: unknown } }[];
  images?: string[];
  iter?: number;
}

// Of the messages carrying images, all but the newest `keep` lose them and
// say so in their text.
export function dropOldImages(history: ApiMessage[], keep: number): void {
  const carriers = history.filter((m) => m.images && m.images.length > 0);
  for (const message of carriers.slice(0, Math.max(0, carriers.length - keep))) {
    const count = message.images!.length;
    delete message.images;
    message.content += "\n[" + count + " image(s) from an earlier message omitted]";
  }
}

function size(messages: ApiMessage[]): number {
  let total = 0;
  for (const m of messages) {
    total += m.content.length;
    for (const image of m.images ?? []) total += image.length;
  }
  return total;
}

// Returns the compacted history: the system prompt and the task always stay,
// the oldest exchanges go first, then old tool results are cut at fixed
// rungs so the same history always gives the same bytes.
export function compactApiMessages(history: ApiMessage[], budget = REQUEST_BUDGET): ApiMessage[] {
  dropOldImages(history, IMAGE_KEEP_RECENT);
  if (history.length < 6 || size(history) <= budget) return history;
  const head: ApiMessage[] = [];
  if (history[0]?.role === "system") head.push(history[0]);
  const firstUser = history.findIndex((m) => m.role === "user");
  if (firstUser < 0) return history;
  head.push(history[firstUser]);
  const tail = history.slice(firstUser + 1);
  while (tail.length > 4 && size(head) + size(tail) > budget) tail.shift();
  for (const rung of [DECAY_RESULT_CHARS, RESTORE_RESULT_CHARS]) {
    for (const message of tail) {
      if (size(head) + size(tail) <= budget) break;
      if (message.role === "tool") message.content = capToolResult(message.content, rung);
    }
  }
  return [...head, ...tail];
}

const ASKING = ["how can i help", "what do you", "what would you like", "what task", "please let me know", "please tell me", "please provide"];
const ANNOUNCING =
  /(i will\s+(provide|write|summarize|create|make|list|finish|complete|do|show|give|tell)|(i'll|i’ll|ill)\s+(provide|write|summarize|create|list|now)|let me summarize|let me\s+(provide|give|list)|here is the summary:?$|(now|next)\s+(i'll|i’ll|ill))/i;

export interface NudgeInput {
  text: string;
  actions: number;
  toolsUsed: string[];
  firstUserText: string;
}

// The nudge for an answer that ends the run too early, or null.
export function stopTooEarlyNudge({ text, actions, toolsUsed, firstUserText }: NudgeInput): string | null {
  const trimmed = text.trim();
  const lower = trimmed.toLowerCase();
  const empty = trimmed === "" && actions > 0;
  const asking = ASKING.some((start) => lower.startsWith(start)) && actions < 5;
  const mentioned = AGENT_TOOLS.filter((name) => firstUserText.includes(name));
  const distinct = new Set(toolsUsed);
  const coverage = mentioned.length >= 5 && distinct.size < mentioned.length;
  const announcing = ANNOUNCING.test(trimmed.slice(-260));
  const dangling = /[:—-]$/.test(trimmed) && trimmed.length < 400;
  if (coverage) {
    const missing = mentioned.filter((name) => !distinct.has(name)).slice(0, 6);
    return (
      "You've only called " + distinct.size + " DISTINCT tools so far but the user explicitly listed " + mentioned.length +
      " tools. Still missing: " + missing.join(", ") +
      ". Call the NEXT one from that list right now as a tool call. Do NOT write a summary yet — keep going."
    );
  }
  if (announcing || dangling) {
    return "You announced a summary but never wrote it. The user sees nothing useful. Write the actual summary RIGHT NOW in this turn — concrete bullet list of what each tool returned, plus a 1-sentence conclusion. No more announcements, no more \"I will\".";
  }
  if (asking) {
    return "Do not ask the user \"how can I help\" — the task was already given. Resume executing it now with the next tool call. The user already told you exactly what to do.";
  }
  if (!empty) return null;
  if (actions < 3) {
    return "You stopped after only " + actions + " tool call(s) and your last message was empty. The task is not finished. Call the NEXT tool to continue. Do not stop yet.";
  }
  return "You completed " + actions + " tool calls but your last message was empty — the user sees nothing. Write the final user-facing summary right now: 1-3 sentences listing what you did and any concrete results. Do not introduce yourself again.";
}

// The answer of a run that ended without one, built from its cards.
export function fallbackSummary(cards: { type: string; content: string; toolName?: string }[]): string {
  const actions = cards.filter((c) => c.type === "action");
  const written = actions.filter((c) => c.toolName === "file_write").length;
  const read = actions.filter((c) => c.toolName === "file_read").length;
  const other = actions.length - written - read;
  const failed = cards.filter((c) => c.type === "error" && !c.content.includes("stopped")).length;
  const parts: string[] = [];
  if (written) parts.push(written + " file(s) written");
  if (read) parts.push(read + " file(s) read");
  if (other) parts.push(other + " other operation(s) completed");
  if (failed) parts.push(failed + " operation(s) failed");
  return parts.length ? "Task completed: " + parts.join(", ") + "." : "Task completed.";
}

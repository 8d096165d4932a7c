// The agent loop's fixed texts and the ones built from a run's facts.
import type { ToolCallResult } from "../types";

export const DECLINED_TEXT =
  "The user declined this tool call, so it did not run. All your tools are still available. Do not repeat the same call: continue another way, or ask the user what they want instead.";
export const DID_NOT_RUN_TEXT =
  "This tool did NOT run, so there is no output. Do not state or guess what it would have returned. Either call it again with corrected arguments, or tell the user plainly that this step failed.";
export const STOPPED_TEXT = 'Stopped. Send "continue" to pick up from here.';
export const NO_RESPONSE_TEXT = "I couldn't produce a response for that. Please rephrase, or turn off Think and send again.";
export const TOOLS_REFUSED_LOCAL_TEXT =
  "This model refused native tool calling, so this run could not use tools. Velto AI has switched it to the prompt-based tool transport, the same one the Coding surface uses. Send your message again and the agent will run with tools.";
export const TOOLS_REFUSED_CLOUD_TEXT =
  "This model does not support tool calling, so it can't run in Agent mode. Pick a model shown with the tools badge, or turn tools off for plain chat.";
export const CONNECTION_LOST_TEXT =
  "Lost the connection to the local model backend mid-response, it may have crashed, been closed, or was busy swapping models. Velto AI already retried automatically.";
export const CONNECTION_CHECK_TEXT = "Check that Ollama / LM Studio is running (and the model still loads), then send the message again.";
export const SIGNED_OUT_TEXT =
  "Your Velto Cloud session ended and could not be renewed, so the run stopped here. Sign in again in Settings, then carry on.";
export const READ_ONLY_REMOVED = (names: string) =>
  `${names} is not available on this turn, it is a read-only command. Do not try to change anything. Finish with the written answer using what you have already read.`;
export const BLOCKED_REMOVED = (names: string) =>
  `${names} is switched off for this conversation in the tool permissions, so it was not run. Do not call it again. Continue with the tools you have, or say what you would need.`;
export const REPEAT_STEER =
  "Stop: you are repeating tool calls that already ran this turn — their results are shown above and have not changed. Do not call the same tool with the same arguments again. Use the results you already have and write your final answer now, without calling any tool.";
export const MEDIA_STEER =
  "Stop, the media you were asked for is already created and shown. Write ONLY a short, friendly closing line to the user in their own language (e.g. that their picture/clip is ready). Do not output JSON, do not repeat this note, and do not call any tool.";
export const REASONING_ONLY_NUDGE =
  "Your last round was internal reasoning only, with no answer and no tool call. That is fine, but the task is still open: continue now. Either execute the next step as a tool call, or, if everything is genuinely done, state the final answer in plain text.";
export const RATE_LIMIT_REFLECTION = (seconds: number) =>
  `Rate limited by the server, which asked for ${seconds} seconds. Waiting, then carrying on.`;
export const LOOP_GUARD_HALT_ANSWER = (reason: string) =>
  `_(halted: ${reason}. The model is looping. Try a stronger model for multi-step tasks, or rephrase the instruction.)_`;
export const LOOP_GUARD_HALT_REFLECTION = (reason: string) => `⛔ Loop guard halted the run: ${reason}.`;
export const LOOP_GUARD_STEER_REFLECTION = (message: string) => `↻ Loop guard steered the model: ${message}`;

export const RESULT_LIMIT = 60_000;
export const SMALL_RESULT_LIMIT = 1_500;

/** Keeps 66 % of the room from the head and the rest from the tail. */
export function truncateResult(text: string, limit = RESULT_LIMIT): string {
  if (text.length <= limit) return text;
  const head = Math.floor(limit * 0.66);
  const tail = limit - head;
  const cut = text.length - head - tail;
  return `${text.slice(0, head)}…[truncated ${cut} chars]…${text.slice(text.length - tail)}`;
}

/** The text a call's outcome is fed back to the model as. */
export function fedBackText(result: ToolCallResult, limit = RESULT_LIMIT): string {
  if (result.status === "rejected" && result.error === "User rejected tool call") return DECLINED_TEXT;
  if (result.status === "completed" || result.status === "cached") return truncateResult(result.result ?? "", limit);
  const error = [result.error, result.errorHint].filter((part) => part && part.trim()).join(", ");
  const body = truncateResult(error || "Tool failed", limit);
  return `${body}\n\n${DID_NOT_RUN_TEXT}`;
}

const READ_TOOLS = new Set(["file_read", "fs_read"]);
const WRITE_TOOLS = new Set(["file_write", "file_edit"]);

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/** What ran, when the model ended without a text. */
export function runSummary(results: readonly ToolCallResult[]): string {
  const ok = results.filter((result) => result.status === "completed" || result.status === "cached");
  const failed = results.filter((result) => result.status === "failed");
  const pathOf = (result: ToolCallResult) => String((result.dispatchedArgs as Record<string, unknown> | undefined)?.path ?? "");
  const writes = new Map<string, number>();
  for (const result of ok.filter((entry) => WRITE_TOOLS.has(entry.toolName))) writes.set(pathOf(result), (writes.get(pathOf(result)) ?? 0) + 1);
  const reads = new Set(ok.filter((entry) => READ_TOOLS.has(entry.toolName)).map(pathOf));
  const others = ok.filter((entry) => !WRITE_TOOLS.has(entry.toolName) && !READ_TOOLS.has(entry.toolName)).length;
  const parts: string[] = [];
  if (writes.size) parts.push(`${plural(writes.size, "file")} written`);
  if (reads.size) parts.push(`${plural(reads.size, "file")} read`);
  if (others) parts.push(`${plural(others, "operation")} completed`);
  if (parts.length === 0 && failed.length === 0) return NO_RESPONSE_TEXT;
  if (parts.length === 0) return `That did not work out. ${plural(failed.length, "step")} failed, nothing else ran.`;
  let text = failed.length
    ? `Task partly done: ${parts.join(", ")}. ${plural(failed.length, "step")} failed.`
    : `Task completed: ${parts.join(", ")}.`;
  const repeated = [...writes].filter(([, count]) => count > 1);
  if (repeated.length) {
    const named = repeated.slice(0, 2).map(([path, count]) => `${path} was written ${count}×`);
    const rest = repeated.length > 2 ? `, and ${repeated.length - 2} more` : "";
    text += ` ${named.join(", ")}${rest} — only the last version is on disk.`;
  }
  return text;
}

export function planUnfinishedText(done: number, total: number, next: string): string {
  return `The run stopped with the plan unfinished: ${done} of ${total} steps done. Next open step: "${next}". Send "continue" to carry on.`;
}

// The "/compact [focus]" command: the typed text stays as a notice, a
// second notice says the summary is being written, the compaction runs in
// the conversation's lane, and that notice then carries the result.
import { laneOfModel, runInLane } from "../lane";
import { compactionChat, newId, noticeMessage } from "./chat_access";
import { compactConversation, type CompactRequest } from "./compact";
import { COMPACT_TEXTS, compactResultText, type CompactResult } from "./result_text";

const COMMAND = /^\/compact(?:\s+([\s\S]*))?$/i;

/** The focus of a "/compact" text ("" without one); nothing when the text is another command. */
export function parseCompactCommand(text: string): { focus: string } | undefined {
  const match = COMMAND.exec(text.trim());
  return match ? { focus: (match[1] ?? "").trim() } : undefined;
}

export interface CompactCommandRequest extends Omit<CompactRequest, "trigger" | "focus" | "signal"> {
  text: string;
}

export interface CompactCommandOutcome {
  result: CompactResult;
  text: string;
}

export async function runCompactCommand(request: CompactCommandRequest): Promise<CompactCommandOutcome> {
  const chat = compactionChat();
  const focus = parseCompactCommand(request.text)?.focus ?? "";
  const exists = Boolean(chat.conversation(request.conversationId));
  const statusId = newId();
  if (exists) {
    chat.addMessage(request.conversationId, noticeMessage(newId(), "info", request.text.trim()));
    chat.addMessage(request.conversationId, noticeMessage(statusId, "info", COMPACT_TEXTS.working));
  }

  const controller = new AbortController();
  let result: CompactResult = { ok: false, reason: "aborted" };
  const lane = request.model ? laneOfModel(request.model) : "cloud";
  const outcome = await runInLane({ conversationId: request.conversationId, lane, abort: () => controller.abort() }, async () => {
    result = await compactConversation({
      ...request,
      trigger: "manual",
      focus: focus || undefined,
      signal: controller.signal,
    });
  });
  if (outcome === "cancelled-while-queued") result = { ok: false, reason: "aborted" };
  const text = compactResultText(result);
  if (exists && chat.conversation(request.conversationId)) {
    chat.updateMessageContent(request.conversationId, statusId, text);
  }
  return { result, text };
}

// Reading the tool exchange out of a message list, in either transport:
// native calls (`tool_calls` and "tool" messages with `tool_call_id`) or the
// text protocol ("<tool_call>" markup in assistant text and "<tool_response>"
// frames in user messages). A result is linked to its call by id, else by
// position after the assistant message that made the calls.
import type { ChatMessage } from "../clients";
import { neutralizeProtocolTags, parseToolCalls } from "../texttools";

export interface CallRef {
  messageIndex: number;
  /** Position among the calls of its message. */
  position: number;
  id?: string;
  name: string;
  args: unknown;
  /** How many calls its message made. */
  batchSize: number;
}

export interface ResultRef {
  messageIndex: number;
  call?: CallRef;
}

export function callsOf(message: ChatMessage, messageIndex: number): CallRef[] {
  if (message.role !== "assistant") return [];
  if (message.tool_calls && message.tool_calls.length > 0) {
    const size = message.tool_calls.length;
    return message.tool_calls.map((call, position) => ({
      messageIndex,
      position,
      id: call.id,
      name: call.function.name,
      args: call.function.arguments,
      batchSize: size,
    }));
  }
  if (!message.content.includes("<tool_call>")) return [];
  const calls = parseToolCalls(message.content);
  return calls.map((call, position) => ({
    messageIndex,
    position,
    name: call.name,
    args: call.arguments,
    batchSize: calls.length,
  }));
}

export function isToolResult(message: ChatMessage): boolean {
  return message.role === "tool" || (message.role === "user" && message.content.includes("<tool_response>"));
}

/** Every call-making assistant message and every result, linked. */
export function toolExchange(messages: readonly ChatMessage[]): { calls: CallRef[]; results: ResultRef[] } {
  const calls: CallRef[] = [];
  const results: ResultRef[] = [];
  let current: CallRef[] = [];
  let answered = 0;
  messages.forEach((message, index) => {
    const made = callsOf(message, index);
    if (made.length > 0) {
      calls.push(...made);
      current = made;
      answered = 0;
      return;
    }
    if (!isToolResult(message)) return;
    const byId = message.tool_call_id ? current.find((call) => call.id === message.tool_call_id) : undefined;
    results.push({ messageIndex: index, call: byId ?? current[answered] });
    answered += 1;
  });
  return { calls, results };
}

/** The index of the last assistant message that made tool calls, or -1. */
export function lastCallingMessage(messages: readonly ChatMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (callsOf(messages[i], i).length > 0) return i;
  return -1;
}

function isTextProtocolCall(message: ChatMessage, index: number): boolean {
  return !message.tool_calls?.length && callsOf(message, index).length > 0;
}

/**
 * Where the newest step begins: its calling message. The text protocol feeds
 * each call of a batch back as its own pair of messages, so the unbroken run
 * of such pairs at the end counts as the newest step.
 */
export function newestStepStart(messages: readonly ChatMessage[]): number {
  let start = lastCallingMessage(messages);
  if (start < 0 || !isTextProtocolCall(messages[start], start)) return start;
  while (start >= 2 && isToolResult(messages[start - 1]) && isTextProtocolCall(messages[start - 2], start - 2)) start -= 2;
  return start;
}

// ---- the text of a result --------------------------------------------------

const FRAME = /^([\s\S]*?<tool_response>\s*)([\s\S]*?)(\s*<\/tool_response>[\s\S]*)$/;

export interface ResultBody {
  /** The result text itself. */
  text: string;
  /** Puts a changed text back where it came from. */
  rebuild: (text: string) => string;
}

/** The result text of a result message: the frame's content for the text protocol. */
export function resultBody(message: ChatMessage): ResultBody {
  if (message.role === "tool") return { text: message.content, rebuild: (text) => text };
  const frame = FRAME.exec(message.content);
  if (!frame) return { text: message.content, rebuild: (text) => text };
  const [, before, inner, after] = frame;
  try {
    const parsed: unknown = JSON.parse(inner);
    if (parsed && typeof parsed === "object" && typeof (parsed as { content?: unknown }).content === "string") {
      const record = parsed as { name?: unknown; content: string };
      return {
        text: record.content,
        rebuild: (text) => before + neutralizeProtocolTags(JSON.stringify({ ...record, content: text })) + after,
      };
    }
  } catch {
    // Not the JSON of the text protocol: the frame's raw content is the result.
  }
  return { text: inner, rebuild: (text) => before + text + after };
}

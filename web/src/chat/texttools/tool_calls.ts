// Reading tool calls back out of a reply written in the text protocol.
import { isRecord } from "./json_scan";
import { findLooseName, normalizeToolArguments, parseLenientJson } from "./lenient_json";
import type { TextToolCall } from "./tool_prompt";

const CALL_BLOCK = /<tool_call>([\s\S]*?)<\/tool_call>/g;
const TOOL_BLOCKS = /<tool_call>[\s\S]*?<\/tool_call>|<tool_response>[\s\S]*?<\/tool_response>/g;

function asArguments(value: unknown): Record<string, unknown> {
  const normalized = normalizeToolArguments(value);
  return isRecord(normalized) ? normalized : {};
}

// The arguments of a loosely written block: the first "{" … "}" (up to the
// first "}") after the key arguments and ":" or "=".
function looseBlockArguments(block: string): Record<string, unknown> {
  const match = /(?:["']|\b)arguments["']?\s*[:=]\s*(\{[^}]*\})/.exec(block);
  if (!match) return {};
  const read = parseLenientJson(match[1]);
  return isRecord(read) ? read : {};
}

function readCallBlock(block: string): TextToolCall | undefined {
  const record = parseLenientJson(block);
  if (isRecord(record) && typeof record.name === "string" && record.name) {
    return { name: record.name, arguments: asArguments(record.arguments ?? record.parameters ?? {}) };
  }
  const name = findLooseName(block);
  if (!name) return undefined;
  return { name, arguments: looseBlockArguments(block) };
}

// Every call written between "<tool_call>" and "</tool_call>".
export function parseToolCalls(reply: string): TextToolCall[] {
  const calls: TextToolCall[] = [];
  for (const match of reply.matchAll(CALL_BLOCK)) {
    const call = readCallBlock(match[1].trim());
    if (call) calls.push(call);
  }
  return calls;
}

export function hasToolCallBlock(text: string): boolean {
  return text.includes("<tool_call>");
}

// The reply without its tool_call and tool_response blocks, trimmed.
export function stripToolBlocks(text: string): string {
  return text.replace(TOOL_BLOCKS, "").trim();
}


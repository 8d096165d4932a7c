// Rules over a message's tool calls: which list they are in, a stable
// fingerprint of arguments, and which tools change things or make media.
import type { AgentToolCall } from "../chat/store/types";
import { STATE_CHANGING_TOOLS } from "./types";

export function messageToolCalls(message: { toolCalls?: AgentToolCall[]; toolCall?: AgentToolCall }): AgentToolCall[] {
  if (Array.isArray(message.toolCalls)) return message.toolCalls;
  return message.toolCall ? [message.toolCall] : [];
}

export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record)
      .filter((key) => record[key] !== undefined)
      .sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(record[key])}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

/** djb2 with XOR over the canonical JSON, as unsigned hexadecimal. */
export function stableFingerprint(value: unknown): string {
  const text = canonicalJson(value);
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) ^ text.charCodeAt(i)) | 0;
  return (hash >>> 0).toString(16);
}

export const CHANGING_OR_MEDIA_TOOLS: ReadonlySet<string> = STATE_CHANGING_TOOLS;

/** True for shell_execute and for every tool that neither changes things nor makes media. */
export function isRepeatableTool(name: string): boolean {
  return name === "shell_execute" || !CHANGING_OR_MEDIA_TOOLS.has(name);
}

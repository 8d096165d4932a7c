// One export text → conversations: the platform is recognised from the
// shape, or every converter is tried and the one that finds most wins.
import { convertChatGpt } from "./chatgpt";
import { convertClaude } from "./claude";
import { isObject } from "./common";
import { convertGemini, isGeminiHeader } from "./gemini";
import { emptyResult, type ExportPlatform, type ImportedConversation, type ImportResult, type ProgressCallback } from "./types";

const CONVERTERS: readonly [ExportPlatform, typeof convertChatGpt][] = [
  ["chatgpt", convertChatGpt],
  ["claude", convertClaude],
  ["gemini", convertGemini],
];

export function detectExportPlatform(parsed: unknown): ExportPlatform | "unknown" {
  if (Array.isArray(parsed)) {
    const first = parsed[0];
    if (!isObject(first)) return "unknown";
    if ("mapping" in first) return "chatgpt";
    if ("chat_messages" in first) return "claude";
    if (isGeminiHeader(first.header)) return "gemini";
    return "unknown";
  }
  if (isObject(parsed) && "activities" in parsed) return "gemini";
  return "unknown";
}

/** Repeated ids get "~2", "~3", … in order (never one that is already taken). */
export function dedupeIds(conversations: ImportedConversation[]): ImportedConversation[] {
  const taken = new Set<string>();
  const nextSuffix = new Map<string, number>();
  return conversations.map((conversation) => {
    if (!taken.has(conversation.id)) {
      taken.add(conversation.id);
      return conversation;
    }
    let suffix = nextSuffix.get(conversation.id) ?? 2;
    while (taken.has(`${conversation.id}~${suffix}`)) suffix++;
    nextSuffix.set(conversation.id, suffix + 1);
    const id = `${conversation.id}~${suffix}`;
    taken.add(id);
    return { ...conversation, id };
  });
}

/** The conversations of one text, ids not yet de-duplicated. */
export function convertExportText(source: string, onProgress?: ProgressCallback): ImportResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(source);
  } catch {
    return emptyResult();
  }
  const detected = detectExportPlatform(parsed);
  let best: { conversations: ImportedConversation[]; entries: number };
  if (detected !== "unknown") {
    best = CONVERTERS.find(([platform]) => platform === detected)![1](parsed, onProgress);
  } else {
    best = { conversations: [], entries: 0 };
    for (const [, convert] of CONVERTERS) {
      const attempt = convert(parsed, onProgress);
      if (attempt.conversations.length > best.conversations.length) best = attempt;
    }
    if (best.conversations.length === 0) return emptyResult(1);
  }
  const conversations = best.conversations;
  return {
    conversations,
    skipped: Math.max(0, best.entries - conversations.length),
    detectedPlatform: conversations[0]?.platform ?? detected,
  };
}

export function parseChatExportText(source: string, onProgress?: ProgressCallback): ImportResult {
  const result = convertExportText(source, onProgress);
  return { ...result, conversations: dedupeIds(result.conversations) };
}

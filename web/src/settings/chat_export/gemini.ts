// Gemini's activity export: a list of activities (or an object holding them
// under "activities"); only the entries of Gemini (formerly Bard) count.
import { conversationId, conversationOf, convertEach, isObject, parseTime, text } from "./common";
import type { ImportedConversation, ImportedMessage, ProgressCallback } from "./types";

const UNTITLED = "Gemini activity";
const MAX_TITLE = 120;

export function geminiEntries(parsed: unknown): unknown[] {
  if (Array.isArray(parsed)) return parsed;
  if (isObject(parsed) && Array.isArray(parsed.activities)) return parsed.activities;
  return [parsed];
}

export function isGeminiHeader(header: unknown): boolean {
  return typeof header === "string" && /gemini|bard/i.test(header);
}

function messageText(raw: Record<string, unknown>): string {
  const own = text(raw.text);
  if (own !== undefined) return own;
  const content = raw.content;
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content
      .map((part) => (typeof part === "string" ? part : isObject(part) ? text(part.text) : undefined))
      .filter((part): part is string => part !== undefined)
      .join("\n");
  }
  return "";
}

function convertEntry(entry: unknown): ImportedConversation | null {
  if (!isObject(entry) || !isGeminiHeader(entry.header)) return null;
  const title = Array.from(text(entry.title)?.trim() ?? "").slice(0, MAX_TITLE).join("") || UNTITLED;
  const time = text(entry.time);
  const at = parseTime(time);
  const messages: ImportedMessage[] = [];
  if (Array.isArray(entry.messages)) {
    for (const raw of entry.messages) {
      if (!isObject(raw)) continue;
      const who = (text(raw.role) ?? text(raw.author) ?? "").toLowerCase();
      const content = messageText(raw).trim();
      if (!content) continue;
      messages.push({ role: who === "user" || who === "human" ? "user" : "assistant", content, timestamp: at });
    }
  }
  if (messages.length === 0) messages.push({ role: "user", content: title, timestamp: at });
  return conversationOf({
    id: conversationId("gemini", undefined, title, time ?? "", messages),
    title,
    platform: "gemini",
    timestamp: time,
    createdAt: at,
    updatedAt: at,
    messages,
  });
}

export function convertGemini(parsed: unknown, onProgress?: ProgressCallback): { conversations: ImportedConversation[]; entries: number } {
  const entries = geminiEntries(parsed);
  return { conversations: convertEach(entries, convertEntry, onProgress), entries: entries.length };
}

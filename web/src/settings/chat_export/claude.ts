// Claude's export: a list of conversations, each with its "chat_messages".
import { conversationId, conversationOf, convertEach, entriesOf, isObject, parseTime, text } from "./common";
import type { ImportedConversation, ImportedMessage, ProgressCallback } from "./types";

const UNTITLED = "Untitled Claude conversation";

function messageText(message: Record<string, unknown>): string {
  const content = message.content;
  if (Array.isArray(content)) {
    const texts = content
      .map((part) => (isObject(part) ? text(part.text)?.trim() : undefined))
      .filter((part): part is string => !!part);
    if (texts.length > 0) return texts.join("\n\n");
  }
  return text(message.text)?.trim() ?? "";
}

function attachmentTexts(message: Record<string, unknown>): string[] {
  if (!Array.isArray(message.attachments)) return [];
  const out: string[] = [];
  for (const attachment of message.attachments) {
    if (!isObject(attachment)) continue;
    const extracted = text(attachment.extracted_content);
    if (!extracted) continue;
    const name = text(attachment.file_name);
    out.push(name ? `[attachment: ${name}]\n${extracted}` : extracted);
  }
  return out;
}

function messageOf(raw: unknown): ImportedMessage | null {
  if (!isObject(raw)) return null;
  const sender = text(raw.sender);
  const role = sender === "human" || sender === "user" ? "user" : "assistant";
  const body = messageText(raw);
  const content = [body, ...attachmentTexts(raw)].filter((part) => part).join("\n\n");
  if (!content) return null;
  return { role, content, timestamp: parseTime(raw.created_at) };
}

function convertConversation(entry: unknown): ImportedConversation | null {
  if (!isObject(entry) || !Array.isArray(entry.chat_messages) || entry.chat_messages.length === 0) return null;
  const messages: ImportedMessage[] = [];
  for (const raw of entry.chat_messages) {
    const message = messageOf(raw);
    if (message) messages.push(message);
  }
  if (messages.length === 0) return null;
  const title = text(entry.name)?.trim() || UNTITLED;
  const createdAt = parseTime(entry.created_at);
  return conversationOf({
    id: conversationId("claude", text(entry.uuid), title, String(createdAt ?? ""), messages),
    title,
    platform: "claude",
    timestamp: text(entry.updated_at) ?? text(entry.created_at),
    createdAt,
    updatedAt: parseTime(entry.updated_at),
    messages,
  });
}

export function convertClaude(parsed: unknown, onProgress?: ProgressCallback): { conversations: ImportedConversation[]; entries: number } {
  const entries = entriesOf(parsed);
  return { conversations: convertEach(entries, convertConversation, onProgress), entries: entries.length };
}

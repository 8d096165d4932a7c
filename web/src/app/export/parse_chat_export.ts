// Reads a chats file written by "Export all chats" (or an older list of
// conversations) back into conversations for the chat store's merge.
export type ParsedChatExport = { ok: true; conversations: ChatExportEntry[] } | { ok: false; error: string };

export interface ChatExportEntry {
  id: string;
  title: string;
  messages: unknown[];
  [field: string]: unknown;
}

export const NOT_JSON_TEXT = "That file is not valid JSON.";
export const NO_CONVERSATIONS_TEXT = "No conversations found in that file. Use an Velto AI chat export (.json).";
export const NO_VALID_CONVERSATIONS_TEXT = "No valid conversations found in that file.";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function listOf(parsed: unknown): unknown[] | null {
  if (Array.isArray(parsed)) return parsed;
  if (isRecord(parsed) && Array.isArray(parsed.conversations)) return parsed.conversations;
  if (isRecord(parsed) && Array.isArray(parsed.messages)) return [parsed];
  return null;
}

export function parseChatExport(text: string): ParsedChatExport {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, error: NOT_JSON_TEXT };
  }
  const list = listOf(parsed);
  if (!list) return { ok: false, error: NO_CONVERSATIONS_TEXT };
  const conversations = list.filter(
    (entry): entry is ChatExportEntry =>
      isRecord(entry) && typeof entry.id === "string" && typeof entry.title === "string" && Array.isArray(entry.messages),
  );
  if (conversations.length === 0) return { ok: false, error: NO_VALID_CONVERSATIONS_TEXT };
  return { ok: true, conversations };
}

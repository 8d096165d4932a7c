// How conversations of another chat service's export meet the chats already
// here: each is new, already present, newer in the export, or continued here
// (then the export comes in as a separate copy). Imported chats carry a
// fingerprint of their messages, so a chat changed here is recognised.
import type { Conversation, Message } from "../chat/store/types";
import { FNV_OFFSET, fnv1aUpdate } from "./chat_export/fnv";
import type { ImportedConversation } from "./chat_export/types";

export type ImportClass = "new" | "present" | "newer" | "continued";

export const FROM_EXPORT_SUFFIX = " (from export)";

/** What placing a conversation needs: the list's entry is enough, no messages. */
type ExportKey = Pick<ImportedConversation, "id" | "createdAt" | "updatedAt">;

export function importId(conversation: ExportKey): string {
  return `import-${conversation.id}`;
}

export function exportVersion(conversation: ExportKey): number {
  return conversation.updatedAt ?? conversation.createdAt ?? 0;
}

export function separateCopyId(conversation: ExportKey): string {
  return `${importId(conversation)}~export-${exportVersion(conversation)}`;
}

/** The message count, ":" and FNV-1a (base 36) over role, NUL and content of every message. */
export function chatFingerprint(messages: readonly Pick<Message, "role" | "content">[]): string {
  let hash = FNV_OFFSET;
  for (const message of messages) {
    hash = fnv1aUpdate(hash, message.role);
    hash = fnv1aUpdate(hash, "\0");
    hash = fnv1aUpdate(hash, message.content);
  }
  return `${messages.length}:${hash.toString(36)}`;
}

export type ChatsById = ReadonlyMap<string, Pick<Conversation, "messages" | "updatedAt" | "importedFrom">>;

export function chatsById(conversations: readonly Conversation[]): ChatsById {
  return new Map(conversations.map((conversation) => [conversation.id, conversation]));
}

export function classifyImport(conversation: ExportKey, chats: ChatsById): ImportClass {
  const chat = chats.get(importId(conversation));
  if (!chat) return "new";
  const version = exportVersion(conversation);
  const from = chat.importedFrom;
  if (from && from.fingerprint === chatFingerprint(chat.messages)) {
    return version > (chat.updatedAt ?? 0) ? "newer" : "present";
  }
  if (version <= (from?.version ?? 0) || chats.has(separateCopyId(conversation))) return "present";
  return "continued";
}

/** The chat an exported conversation becomes (not for "present"). */
export function chatFromExport(
  conversation: ImportedConversation,
  kind: Exclude<ImportClass, "present">,
  model: string,
  now: number,
): Conversation {
  const id = kind === "continued" ? separateCopyId(conversation) : importId(conversation);
  const createdAt = conversation.createdAt ?? conversation.updatedAt ?? now;
  const updatedAt = Math.max(conversation.updatedAt ?? createdAt, createdAt);
  const messages: Message[] = conversation.messages.map((message, index) => ({
    id: `${id}-m${index}`,
    role: message.role,
    content: message.content,
    timestamp: message.timestamp ?? createdAt,
  }));
  return {
    id,
    title: kind === "continued" ? conversation.title + FROM_EXPORT_SUFFIX : conversation.title,
    messages,
    model,
    systemPrompt: "",
    mode: "kh",
    createdAt,
    updatedAt,
    personaEnabled: false,
    importedFrom: { fingerprint: chatFingerprint(messages), version: exportVersion(conversation) },
  };
}

const plural = (count: number) => (count === 1 ? "" : "s");

export interface ImportTally {
  imported: number;
  separate: number;
  skipped: number;
}

export function importSummary({ imported, separate, skipped }: ImportTally): string {
  const parts = [
    imported > 0
      ? `${imported} chat${plural(imported)} imported. They are in the chat list under their original dates.`
      : "Nothing new to import.",
  ];
  if (separate > 0) {
    parts.push(
      `${separate} chat${plural(separate)} you continued in Velto AI stay${separate === 1 ? "s" : ""} as ${separate === 1 ? "it is" : "they are"}; the newer export came in as separate chat${plural(separate)} ending in "(from export)".`,
    );
  }
  if (skipped > 0) {
    parts.push(`${skipped} chat${plural(skipped)} ${skipped === 1 ? "was" : "were"} already here and stayed as ${skipped === 1 ? "it is" : "they are"}.`);
  }
  return parts.join(" ");
}

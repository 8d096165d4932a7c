// Exported conversations as Markdown documents of the open chat.
import type { ImportedConversation } from "./chat_export/types";

const UNSAFE_IN_NAME = /[\\/:*?"<>|]/g;
const MAX_TITLE_IN_NAME = 80;
const MAX_FAILURE_LINES = 5;

export function documentFileName(conversation: ImportedConversation): string {
  const safe = Array.from(conversation.title.trim().replace(UNSAFE_IN_NAME, "_")).slice(0, MAX_TITLE_IN_NAME).join("");
  return `${conversation.platform}_${safe || conversation.id}.md`;
}

function timeText(conversation: ImportedConversation): string | undefined {
  if (conversation.platform === "gemini") return conversation.timestamp;
  return conversation.createdAt !== undefined ? new Date(conversation.createdAt).toISOString() : conversation.timestamp;
}

export function documentText(conversation: ImportedConversation): string {
  const lines = [`# ${conversation.title}`, ""];
  const time = timeText(conversation);
  if (time) lines.push(`${conversation.platform === "gemini" ? "_When: " : "_Created: "}${time}_`, "");
  for (const message of conversation.messages) {
    lines.push(message.role === "user" ? "**You**" : "**Assistant**", "", message.content, "");
  }
  return lines.join("\n").trim();
}

export function documentFile(conversation: ImportedConversation): File {
  return new File([documentText(conversation)], documentFileName(conversation), { type: "text/markdown" });
}

export interface DocumentFailure {
  title: string;
  message: string;
}

export async function addAsDocuments(
  chosen: readonly ImportedConversation[],
  upload: (file: File) => Promise<unknown>,
): Promise<{ added: number; failures: DocumentFailure[] }> {
  let added = 0;
  const failures: DocumentFailure[] = [];
  for (const conversation of chosen) {
    try {
      await upload(documentFile(conversation));
      added += 1;
    } catch (error) {
      failures.push({ title: conversation.title, message: error instanceof Error ? error.message : String(error) });
    }
  }
  return { added, failures };
}

export function documentsOutcomeText(added: number, failures: readonly DocumentFailure[]): string {
  if (failures.length === 0) return `${added} conversation${added === 1 ? "" : "s"} added to the open chat's documents`;
  const lines = [`${added} added, ${failures.length} failed:`];
  for (const failure of failures.slice(0, MAX_FAILURE_LINES)) lines.push(`${failure.title}: ${failure.message}`);
  if (failures.length > MAX_FAILURE_LINES) lines.push(`…and ${failures.length - MAX_FAILURE_LINES} more`);
  return lines.join("\n");
}

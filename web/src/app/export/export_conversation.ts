// Exports one conversation as Markdown or JSON: in the desktop shell through
// the backend's save dialogs, in a browser as a download.
import { backendCall } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { isReference, resolveImageData } from "../../attachments/references";
import { downloadText } from "../../utils/download_text";

export type ExportFormat = "markdown" | "json";

export type ExportOutcome =
  | { status: "saved"; path: string; missing: number }
  | { status: "downloaded" }
  | { status: "cancelled" }
  | { status: "error"; error: string };

export interface ExportableConversation {
  id: string;
  title?: unknown;
  messages?: unknown;
  [field: string]: unknown;
}

// The title as a file name: at most 50 letters, digits, spaces, "-" and "_".
export function exportFileStem(title: unknown): string {
  const safe = String(title ?? "")
    .replace(/[^\p{L}\p{N} _-]+/gu, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 50)
    .trim();
  return safe || "conversation";
}

function messageText(message: Record<string, unknown>): string {
  return typeof message.content === "string" ? message.content : "";
}

const ROLE_HEADINGS: Record<string, string> = { user: "User", assistant: "Assistant", system: "System", tool: "Tool" };

export function conversationMarkdown(conversation: ExportableConversation): string {
  const title = String(conversation.title ?? "") || "Conversation";
  const parts = [`# ${title}`];
  const messages = Array.isArray(conversation.messages) ? conversation.messages : [];
  for (const item of messages) {
    if (!item || typeof item !== "object") continue;
    const message = item as Record<string, unknown>;
    const role = typeof message.role === "string" ? message.role : "user";
    parts.push(`## ${ROLE_HEADINGS[role] ?? role}\n\n${messageText(message)}`);
  }
  return parts.join("\n\n") + "\n";
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function exportConversation(conversation: ExportableConversation, format: ExportFormat = "markdown"): Promise<ExportOutcome> {
  const stem = exportFileStem(conversation.title);
  try {
    if (format === "json") {
      const content = JSON.stringify(conversation, null, 2);
      if (!isDesktopShell()) {
        downloadText(content, `${stem}.json`, "application/json");
        return { status: "downloaded" };
      }
      const answer = (await backendCall("export_chats_dialog", { content, defaultName: `${stem}.json` })) as
        | { path?: unknown; missing?: unknown }
        | string
        | null;
      if (answer === null || answer === undefined) return { status: "cancelled" };
      if (typeof answer === "string") return { status: "saved", path: answer, missing: 0 };
      if (typeof answer.path !== "string" || !answer.path) return { status: "cancelled" };
      return { status: "saved", path: answer.path, missing: typeof answer.missing === "number" ? answer.missing : 0 };
    }
    const content = conversationMarkdown(conversation);
    if (!isDesktopShell()) {
      downloadText(content, `${stem}.md`, "text/markdown");
      return { status: "downloaded" };
    }
    const path = await backendCall("save_text_file_dialog", { content, defaultName: `${stem}.md`, extension: "md", extLabel: "Markdown" });
    if (typeof path !== "string" || !path) return { status: "cancelled" };
    return { status: "saved", path, missing: 0 };
  } catch (error) {
    return { status: "error", error: errorText(error) };
  }
}

// The note about images that could not be included.
export function exportMissingNote(count: number): string {
  if (!count) return "";
  return ` ${count} image${count === 1 ? " was" : "s were"} no longer on this computer and could not be included.`;
}

export type AllChatsOutcome = ExportOutcome & { count: number };

type ChatRecord = Pick<ExportableConversation, "id" | "title" | "messages">;

// Stored image references replaced by the images, for a file that leaves the
// program; an image that is gone keeps its reference.
async function withImagesEmbedded(conversations: readonly ChatRecord[]): Promise<ChatRecord[]> {
  const out: ChatRecord[] = [];
  for (const conversation of conversations) {
    const messages = Array.isArray(conversation.messages) ? conversation.messages : null;
    if (!messages) {
      out.push(conversation);
      continue;
    }
    const embedded = [];
    for (const item of messages) {
      const images = item && typeof item === "object" ? (item as { images?: unknown }).images : undefined;
      if (!Array.isArray(images) || !images.some((image) => isReference(image?.data))) {
        embedded.push(item);
        continue;
      }
      const resolved = [];
      for (const image of images) {
        if (!isReference(image?.data)) {
          resolved.push(image);
          continue;
        }
        try {
          resolved.push({ ...image, data: await resolveImageData(image.data) });
        } catch {
          resolved.push(image);
        }
      }
      embedded.push({ ...(item as object), images: resolved });
    }
    out.push({ ...conversation, messages: embedded });
  }
  return out;
}

function chatsFile(conversations: readonly ChatRecord[]): string {
  return JSON.stringify(
    { app: "velto-ai", kind: "chat-export", version: 1, exportedAt: new Date().toISOString(), count: conversations.length, conversations },
    null,
    2,
  );
}

// Every conversation in one JSON file: in the desktop shell through the save
// dialog (the backend puts the stored images in), in a browser as a download.
export async function exportAllChats(conversations: readonly ChatRecord[]): Promise<AllChatsOutcome> {
  const count = conversations.length;
  const defaultName = `velto-ai-chats-${count}.json`;
  try {
    if (!isDesktopShell()) {
      downloadText(chatsFile(await withImagesEmbedded(conversations)), defaultName, "application/json");
      return { status: "downloaded", count };
    }
    const answer = await backendCall("export_chats_dialog", { content: chatsFile(conversations), defaultName });
    if (!answer || typeof answer.path !== "string" || !answer.path) return { status: "cancelled", count };
    return { status: "saved", path: answer.path, missing: typeof answer.missing === "number" ? answer.missing : 0, count };
  } catch (error) {
    return { status: "error", error: `Could not export chats: ${errorText(error)}`, count };
  }
}

// What the chat export importer reads out of another chat service's export:
// plain conversations with their user and assistant messages.
export type ExportPlatform = "chatgpt" | "claude" | "gemini";

export interface ImportedMessage {
  role: "user" | "assistant";
  content: string;
  /** Milliseconds, when the export has a time. */
  timestamp?: number;
}

export interface ImportedConversation {
  id: string;
  title: string;
  platform: ExportPlatform;
  /** ChatGPT: ISO text of the last update, else of the creation; Claude and Gemini: the export's own time text. */
  timestamp?: string;
  createdAt?: number;
  updatedAt?: number;
  messageCount: number;
  messages: ImportedMessage[];
}

/** A conversation as the list shows it: everything but its messages. */
export type ListedConversation = Omit<ImportedConversation, "messages">;

export interface ImportResult {
  conversations: ImportedConversation[];
  /** Entries of the export that produced no conversation. */
  skipped: number;
  detectedPlatform: ExportPlatform | "unknown";
}

export interface ImportProgress {
  stage: "reading" | "converting";
  done: number;
  total: number;
}

export type ProgressCallback = (progress: ImportProgress) => void;

export function emptyResult(skipped = 0): ImportResult {
  return { conversations: [], skipped, detectedPlatform: "unknown" };
}

/**
 * An export read and listed. The messages stay where the export was read (in
 * the import worker) until the chosen conversations are asked for, so a large
 * export is listed without copying every message into the page.
 */
export interface ExportListing {
  conversations: ListedConversation[];
  skipped: number;
  detectedPlatform: ImportResult["detectedPlatform"];
  /** The whole conversations at these list positions, in the order given. */
  conversationsAt(indices: readonly number[]): Promise<ImportedConversation[]>;
  /** Lets go of the export; later asks reject. */
  close(): void;
}

export function listed(conversation: ImportedConversation): ListedConversation {
  const { messages: _messages, ...rest } = conversation;
  return rest;
}

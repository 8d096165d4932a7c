// Texts and small rules of the Document Chat panel.
export const ACCEPTED_DOCUMENT_EXTENSIONS: ReadonlyArray<string> = ["pdf", "docx", "txt"];
export const DOCUMENT_ACCEPT = ".pdf,.docx,.txt";
export const DEFAULT_EMBEDDING_NAME = "nomic-embed-text";

export const PANEL_TEXTS = {
  title: "Document Chat",
  collapse: "Collapse panel",
  noConversation: "Start a conversation first",
  noConversationDetail: "Document chat will be available once a conversation is active.",
  disable: "Disable RAG (keeps files)",
  enable: "Enable RAG",
  clearAll: "Clear all documents from this chat",
  installTitle: "Embedding model needed",
  download: "Download",
  cancel: "Cancel",
  almostDone: "Almost done…",
  preparing: "Preparing pull…",
  intro: "Upload documents and enable the toggle to chat with your files. The AI will use document content to answer your questions.",
  loading: "Loading indexed documents...",
  drop: "Drop files here or click to upload",
  dropKinds: "PDF, DOCX, TXT",
  noDocuments: "No documents added yet",
  remove: "Remove document",
  unknownDocument: "Unknown",
  docsLabel: "Docs",
  openDocuments: "Open Documents",
} as const;

export function clearAllQuestion(count: number): string {
  return `Remove all ${count} ${count === 1 ? "document" : "documents"} from this chat? This cannot be undone.`;
}

export function installPromptText(model: string | null | undefined): string {
  return `Document Chat needs ${model || DEFAULT_EMBEDDING_NAME} (274 MB). One-time download.`;
}

export function queuedFilesText(count: number): string {
  return `${count} ${count === 1 ? "file" : "files"} queued, they will index after install.`;
}

export function unsupportedTypeText(extension: string): string {
  return `Unsupported file type: .${extension}`;
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function isAcceptedDocument(name: string): boolean {
  return ACCEPTED_DOCUMENT_EXTENSIONS.includes(extensionOf(name));
}

export function pullStatusLine(status: string | undefined): string {
  if (status?.startsWith("downloading")) return "Downloading nomic-embed-text…";
  if (status === "success") return PANEL_TEXTS.almostDone;
  return status || PANEL_TEXTS.preparing;
}

export function pullPercent(completed: number, total: number): number {
  return total > 0 ? Math.min(100, (completed / total) * 100) : 0;
}

export function indexingText(current: number, total: number): string {
  return `Indexing... ${current}/${total}`;
}

export function retrievedChunksLabel(count: number): string {
  return `Retrieved Chunks (${count})`;
}

export type ScoreBadge = "green" | "grey" | "red";

/** Green above 0.8, grey above 0.6, red otherwise. */
export function scoreBadge(score: number): ScoreBadge {
  if (score > 0.8) return "green";
  if (score > 0.6) return "grey";
  return "red";
}

export function chunkPreview(content: string): string {
  return content.length > 80 ? `${content.slice(0, 80)}...` : content;
}

export function embeddingFooter(model: string | null | undefined): string {
  return `Embedding: ${model || DEFAULT_EMBEDDING_NAME}`;
}

export const NO_EMBEDDING_BACKEND_TEXT = "No embedding backend is running. Start the Velto Engine (or Ollama) and try again.";
export const NO_TEXT_EXTRACTED_TEXT = "No text could be extracted from this file. The document may be empty or contain only images.";

export function smallContextWarning(tokens: number): string {
  return `Your model's context window is only ${tokens} tokens. RAG works best with 4096+ tokens — pick a model with a larger context window (or raise it in your backend's settings).`;
}

// ChatGPT's "conversations.json": conversations whose messages are nodes of a
// tree ("mapping"); the conversation is the branch the user last looked at.
import {
  conversationId,
  conversationOf,
  convertEach,
  entriesOf,
  isObject,
  PLACEHOLDERS,
  secondsToMs,
  text,
  type JsonObject,
} from "./common";
import type { ImportedConversation, ImportedMessage, ProgressCallback } from "./types";

const UNTITLED = "Untitled ChatGPT conversation";

const HIDDEN_CONTENT_TYPES = new Set([
  "thoughts",
  "reasoning_recap",
  "user_editable_context",
  "model_editable_context",
  "tether_browsing_display",
  "tether_quote",
  "system_error",
  "app_pairing_content",
]);

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|heic)$/i;

type Mapping = Record<string, JsonObject>;

function parentOf(node: JsonObject): string | undefined {
  return text(node.parent);
}

function lastChildOf(mapping: Mapping, node: JsonObject): string | undefined {
  const children = node.children;
  if (!Array.isArray(children) || children.length === 0) return undefined;
  const last = text(children[children.length - 1]);
  return last !== undefined && Object.hasOwn(mapping, last) ? last : undefined;
}

/** From current_node up to the root, in conversation order. */
function currentBranch(mapping: Mapping, current: string | undefined): string[] {
  const path: string[] = [];
  const seen = new Set<string>();
  let id = current;
  while (id !== undefined && Object.hasOwn(mapping, id) && !seen.has(id)) {
    seen.add(id);
    path.push(id);
    id = parentOf(mapping[id]);
  }
  return path.reverse();
}

/**
 * The longest path that starts at a root (every node when none is one) and
 * always goes on to the last child. Path lengths are remembered, so shared
 * tails and loops are walked once.
 */
function longestLastChildPath(mapping: Mapping): string[] {
  const ids = Object.keys(mapping);
  const roots = ids.filter((id) => {
    const parent = parentOf(mapping[id]);
    return parent === undefined || !Object.hasOwn(mapping, parent);
  });
  const starts = roots.length > 0 ? roots : ids;
  const length = new Map<string, number>();
  const next = (id: string) => lastChildOf(mapping, mapping[id]);
  for (const start of starts) {
    if (length.has(start)) continue;
    const stack: string[] = [];
    const onStack = new Map<string, number>();
    let id: string | undefined = start;
    while (id !== undefined && !length.has(id) && !onStack.has(id)) {
      onStack.set(id, stack.length);
      stack.push(id);
      id = next(id);
    }
    let tail = 0;
    if (id !== undefined && length.has(id)) {
      tail = length.get(id)!;
    } else if (id !== undefined) {
      // A loop: each of its nodes reaches exactly the loop's nodes.
      const from = onStack.get(id)!;
      tail = stack.length - from;
      for (let i = from; i < stack.length; i++) length.set(stack[i], tail);
      stack.length = from;
    }
    for (let i = stack.length - 1; i >= 0; i--) length.set(stack[i], ++tail);
  }
  let best: string | undefined;
  for (const start of starts) {
    if (best === undefined || length.get(start)! > length.get(best)!) best = start;
  }
  const path: string[] = [];
  const seen = new Set<string>();
  for (let id = best; id !== undefined && !seen.has(id); id = next(id)) {
    seen.add(id);
    path.push(id);
  }
  return path;
}

/** Citation markers of the web tools: private-use spans and bracketed source marks. */
const CITATION_CHARACTERS = /[\uE200-\uE206【]/;

export function stripCitations(value: string): string {
  if (!CITATION_CHARACTERS.test(value)) return value;
  return value
    .replace(/\uE200[\s\S]*?\uE201/g, "")
    .replace(/[\uE200-\uE206]/g, "")
    .replace(/【[^【】†]{0,40}†[^【】]{0,40}】/g, "");
}

function assetPlaceholder(contentType: string): string {
  if (contentType.includes("image")) return PLACEHOLDERS.image;
  if (contentType.includes("audio")) return PLACEHOLDERS.audio;
  if (contentType.includes("video")) return PLACEHOLDERS.video;
  return PLACEHOLDERS.file;
}

function lastSegment(pointer: string): string {
  const cut = pointer.lastIndexOf("/");
  return cut >= 0 ? pointer.slice(cut + 1) : pointer;
}

function attachmentsOf(message: JsonObject): JsonObject[] {
  const metadata = message.metadata;
  if (!isObject(metadata) || !Array.isArray(metadata.attachments)) return [];
  return metadata.attachments.filter(isObject);
}

function attachmentPlaceholder(attachment: JsonObject): string {
  const name = text(attachment.name)?.trim();
  const mime = text(attachment.mime_type) ?? text(attachment.mimeType) ?? "";
  const isImage = mime.startsWith("image/") || (name !== undefined && IMAGE_NAME.test(name));
  if (name) return isImage ? PLACEHOLDERS.namedImage(name) : PLACEHOLDERS.namedAttachment(name);
  return isImage ? PLACEHOLDERS.image : PLACEHOLDERS.file;
}

function isAssetPart(part: JsonObject): boolean {
  return (text(part.content_type) ?? "").endsWith("asset_pointer");
}

function contentText(content: JsonObject, attached: Set<string>): string {
  const parts = content.parts;
  if (!Array.isArray(parts)) return text(content.text) ?? text(content.result) ?? "";
  const pieces: string[] = [];
  for (const part of parts) {
    if (typeof part === "string") {
      if (part.trim()) pieces.push(part);
    } else if (isObject(part)) {
      if (isAssetPart(part)) {
        const file = lastSegment(text(part.asset_pointer) ?? "");
        if (!file || !attached.has(file)) pieces.push(assetPlaceholder(text(part.content_type)!));
      } else {
        const partText = text(part.text);
        if (partText !== undefined && partText.trim()) pieces.push(partText);
      }
    }
  }
  return pieces.join("\n");
}

function messageOf(node: JsonObject): ImportedMessage | null {
  const message = node.message;
  if (!isObject(message) || !isObject(message.author) || !isObject(message.content)) return null;
  const metadata = isObject(message.metadata) ? message.metadata : {};
  if (metadata.is_visually_hidden_from_conversation === true) return null;
  const recipient = message.recipient;
  if (recipient !== undefined && recipient !== null && recipient !== "all") return null;
  const content = message.content;
  if (HIDDEN_CONTENT_TYPES.has(text(content.content_type) ?? "")) return null;
  const role = text(message.author.role);
  const timestamp = secondsToMs(message.create_time);
  if (role === "tool") {
    const parts = Array.isArray(content.parts) ? content.parts : [];
    const images = parts.filter((part) => isObject(part) && (text(part.content_type) ?? "").includes("image"));
    if (images.length === 0) return null;
    return { role: "assistant", content: images.map(() => PLACEHOLDERS.generatedImage).join("\n"), timestamp };
  }
  if (role !== "user" && role !== "assistant") return null;
  const attachments = attachmentsOf(message);
  const attached = new Set<string>();
  for (const attachment of attachments) {
    for (const key of ["id", "name"]) {
      const value = text(attachment[key]);
      if (value) attached.add(value);
    }
  }
  const body = stripCitations(contentText(content, attached)).trim();
  const pieces = body ? [body, ...attachments.map(attachmentPlaceholder)] : attachments.map(attachmentPlaceholder);
  const joined = pieces.join("\n\n");
  if (!joined) return null;
  return { role, content: joined, timestamp };
}

function messagesAlong(mapping: Mapping, path: readonly string[]): ImportedMessage[] {
  const out: ImportedMessage[] = [];
  for (const id of path) {
    const message = messageOf(mapping[id]);
    if (message) out.push(message);
  }
  return out;
}

function convertConversation(entry: unknown): ImportedConversation | null {
  if (!isObject(entry) || !isObject(entry.mapping)) return null;
  const mapping: Mapping = {};
  for (const [id, node] of Object.entries(entry.mapping)) if (isObject(node)) mapping[id] = node;
  let messages = messagesAlong(mapping, currentBranch(mapping, text(entry.current_node)));
  if (messages.length === 0) messages = messagesAlong(mapping, longestLastChildPath(mapping));
  if (messages.length === 0) return null;
  const title = text(entry.title)?.trim() || UNTITLED;
  const createdAt = secondsToMs(entry.create_time);
  const updatedAt = secondsToMs(entry.update_time);
  const latest = updatedAt ?? createdAt;
  return conversationOf({
    id: conversationId("chatgpt", text(entry.conversation_id) ?? text(entry.id), title, String(createdAt ?? ""), messages),
    title,
    platform: "chatgpt",
    timestamp: latest !== undefined ? new Date(latest).toISOString() : undefined,
    createdAt,
    updatedAt,
    messages,
  });
}

export function convertChatGpt(parsed: unknown, onProgress?: ProgressCallback): { conversations: ImportedConversation[]; entries: number } {
  const entries = entriesOf(parsed);
  return { conversations: convertEach(entries, convertConversation, onProgress), entries: entries.length };
}

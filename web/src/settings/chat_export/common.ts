// Pieces the three export converters share: ids, times, placeholders and the
// converting progress.
import { fnv1a } from "./fnv";
import type { ExportPlatform, ImportedConversation, ImportedMessage, ProgressCallback } from "./types";

export const PLACEHOLDERS = {
  image: "[Image not included in the import]",
  generatedImage: "[Generated image not included in the import]",
  audio: "[Audio not included in the import]",
  video: "[Video not included in the import]",
  file: "[File not included in the import]",
  namedImage: (name: string) => `[Image not included in the import: ${name}]`,
  namedAttachment: (name: string) => `[Attachment not included in the import: ${name}]`,
} as const;

const MAX_ID_LENGTH = 120;
const ID_MESSAGE_PREFIX = 200;
const PROGRESS_EVERY = 50;

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** Every character outside A–Z, a–z, 0–9, ".", "_" and "-" becomes "_"; at most 120 characters. */
export function safeId(raw: string): string {
  // Each code point outside the set becomes one "_", so the result is ASCII.
  return raw.replace(/[^A-Za-z0-9._-]/gu, "_").slice(0, MAX_ID_LENGTH);
}

/** The id of a conversation: its own id made safe, else a hash of what identifies it. */
export function conversationId(
  platform: ExportPlatform,
  ownId: string | undefined,
  title: string,
  created: string,
  messages: readonly ImportedMessage[],
): string {
  if (ownId) {
    const safe = safeId(ownId);
    if (safe) return `${platform}-${safe}`;
  }
  const first = messages[0]?.content.slice(0, ID_MESSAGE_PREFIX) ?? "";
  return `${platform}-${fnv1a(`${title}\0${created}\0${first}`)}`;
}

/** A time text of the export as milliseconds, when it reads as one. */
export function parseTime(value: unknown): number | undefined {
  if (typeof value !== "string" || !value) return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : undefined;
}

/** Seconds since the epoch (positive numbers only) as milliseconds. */
export function secondsToMs(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value * 1000 : undefined;
}

/** A list stays a list; any other value is one entry. */
export function entriesOf(parsed: unknown): unknown[] {
  return Array.isArray(parsed) ? parsed : [parsed];
}

export function conversationOf(
  fields: Omit<ImportedConversation, "messageCount">,
): ImportedConversation {
  return { ...fields, messageCount: fields.messages.length };
}

/** Runs `convert` over the entries, reporting progress every 50 entries and at the end. */
export function convertEach(
  entries: readonly unknown[],
  convert: (entry: unknown) => ImportedConversation | null,
  onProgress?: ProgressCallback,
): ImportedConversation[] {
  const out: ImportedConversation[] = [];
  const total = entries.length;
  for (let i = 0; i < total; i++) {
    const conversation = convert(entries[i]);
    if (conversation) out.push(conversation);
    if (onProgress && (i + 1) % PROGRESS_EVERY === 0 && i + 1 < total) onProgress({ stage: "converting", done: i + 1, total });
  }
  onProgress?.({ stage: "converting", done: total, total });
  return out;
}

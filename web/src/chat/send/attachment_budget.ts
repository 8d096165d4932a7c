// Fits the text of attached files into what a turn can still send: every
// model of the turn gets its room, the smallest wins, and each file keeps as
// much of its text as fits, in order.
import { messageWithFiles, type FileAttachment, type FileMode } from "../../attachments/chat_files";
import { partialSentence, textOfSummary } from "../../attachments/file_summary";
import { logger } from "../../bridge/logger";
import { formatContextSize, formatNumber } from "../../ui/format";
import { estimateTokens } from "../context/token_estimate";

export type AttachmentCutReason = "send-limit" | "context" | "setting";

export const ATTACHMENT_RESERVE_TOKENS = 2048;

export interface AttachmentRoomInput {
  /** The model's context window W. */
  window: number;
  /** The model's send budget S (before the agent halving). */
  sendBudget: number;
  /** Token estimate of the system prompt, compaction record, messages and new text. */
  otherTokens: number;
  agentTurn?: boolean;
  /** The `attachmentTokenLimit` setting (0 or less: none). */
  settingLimit?: number;
}

export interface AttachmentRoom {
  room: number;
  reason: AttachmentCutReason;
  /** The number the hint names: the setting, the send budget or the window. */
  limit: number;
  window: number;
}

export function attachmentRoom(input: AttachmentRoomInput): AttachmentRoom {
  const send = input.agentTurn ? Math.floor(input.sendBudget * 0.5) : input.sendBudget;
  let room = Math.max(0, send - (input.otherTokens + ATTACHMENT_RESERVE_TOKENS));
  let reason: AttachmentCutReason = send < Math.floor(0.8 * input.window) ? "send-limit" : "context";
  let limit = reason === "send-limit" ? send : input.window;
  const setting = input.settingLimit ?? 0;
  if (setting > 0 && setting < room) {
    room = setting;
    reason = "setting";
    limit = setting;
  }
  return { room, reason, limit, window: input.window };
}

// The smallest room over the turn's models.
export function smallestRoom(rooms: readonly AttachmentRoom[]): AttachmentRoom | null {
  let best: AttachmentRoom | null = null;
  for (const room of rooms) if (!best || room.room < best.room) best = room;
  return best;
}

// The longest prefix of `text` whose estimate fits `tokens`, never ending
// between the two halves of a surrogate pair.
export function longestFittingPrefix(text: string, tokens: number): string {
  if (tokens <= 0) return "";
  if (estimateTokens(text) <= tokens) return text;
  let low = 0;
  let high = text.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (estimateTokens(text.slice(0, middle)) <= tokens) low = middle;
    else high = middle - 1;
  }
  let end = low;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

function descriptorTokens(file: FileAttachment, mode: FileMode): number {
  return estimateTokens(messageWithFiles("", [{ ...file, summary: "" }], mode).content);
}

export interface FittedFiles {
  files: FileAttachment[];
  cut: FileAttachment[];
}

export function fitFilesToRoom(files: readonly FileAttachment[], room: AttachmentRoom, mode: FileMode): FittedFiles {
  let left = room.room;
  const fitted: FileAttachment[] = [];
  const cut: FileAttachment[] = [];
  for (const file of files) {
    const text = textOfSummary(file.summary);
    if (text === null || text === "") {
      // No text to cut: the whole block, summary included, is its cost.
      left -= estimateTokens(messageWithFiles("", [file], mode).content);
      fitted.push(file);
      continue;
    }
    left -= descriptorTokens(file, mode);
    const prefix = longestFittingPrefix(text, Math.max(0, left));
    left -= estimateTokens(prefix);
    if (prefix.length === text.length) {
      fitted.push(file);
      continue;
    }
    const total = file.textChars;
    const shortened: FileAttachment = {
      ...file,
      summary: partialSentence(prefix.length, total, room.reason, prefix),
      includedChars: prefix.length,
    };
    fitted.push(shortened);
    cut.push(shortened);
  }
  if (cut.length > 0) logger.info("chat.file_cut", { reason: room.reason, room: room.room, count: cut.length });
  return { files: fitted, cut };
}

function tokenCount(tokens: number): string {
  return tokens >= 1024 ? formatContextSize(tokens) : formatNumber(tokens);
}

function reasonText(room: AttachmentRoom): string {
  switch (room.reason) {
    case "setting":
      return `the limit for attached files in Settings is ${tokenCount(room.limit)} tokens`;
    case "send-limit":
      return `the send limit for this model is ${tokenCount(room.limit)} tokens. Raise it in the Context menu of the chat header to send more`;
    case "context":
      return `the model's context window is ${tokenCount(room.window)} tokens, and the conversation and the answer need room too. A larger context window, or a new chat, lets more of it through`;
  }
}

// The quiet hint shown when files were cut; null when none was.
export function fileCutHint(cut: readonly FileAttachment[], room: AttachmentRoom): string | null {
  if (cut.length === 0) return null;
  const parts = cut.map((file) => {
    const included = file.includedChars ?? 0;
    const share =
      file.textChars !== undefined
        ? `${formatNumber(included)} of ${formatNumber(file.textChars)} characters`
        : ` the first ${formatNumber(included)} characters`;
    return `"${file.name}":${share.startsWith(" ") ? share : ` ${share}`}`;
  });
  return `Only part of the attached text reached the model. ${parts.join("; ")}, because ${reasonText(room)}.`;
}

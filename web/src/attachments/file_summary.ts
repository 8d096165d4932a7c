// What a model is told about an attached file: its text, or for binary files
// a hex dump and the readable strings, and the sentences that say how much
// of a text was left out.
import { formatNumber } from "../ui/format";
import { kindOfBytes } from "./file_kind";
import { HEX_DUMP_BYTES, MAX_INCLUDED_CHARS, MAX_STRING_RUN, MIN_STRING_RUN, STRINGS_BUDGET } from "./limits";

export type PartialReason = "context" | "send-limit" | "setting" | "size";

const REASONS: Record<PartialReason, string> = {
  context: "the whole file does not fit into your context window next to the conversation and room for your answer",
  "send-limit": "the whole file does not fit into the send limit set for this model",
  setting: "the user set a limit for attached files",
  size: "the file is longer than the chat can hold",
};

export const WHOLE_TEXT_LEAD = "The whole text of the file:";
export const BINARY_LEAD = "This is a binary file. Its bytes cannot be shown to you, so this is a summary of it.";

export function partialSentence(included: number, total: number | undefined, reason: PartialReason, text = ""): string {
  const known = total !== undefined && total !== null;
  if (included <= 0) {
    return `None of the${known ? ` ${formatNumber(total)}` : ""} characters of this file could be included, because ${REASONS[reason]}. Tell the user that you cannot see the text.`;
  }
  return (
    `Only the first ${formatNumber(included)}${known ? ` of ${formatNumber(total)}` : ""} characters of this file are included, because ${REASONS[reason]}. The text below stops there; tell the user so if they ask about a later part.` +
    `\n${text}`
  );
}

const printable = (b: number) => b >= 32 && b <= 126;

export function hexDump(bytes: Uint8Array, limit = HEX_DUMP_BYTES): string {
  const lines: string[] = [];
  const shown = bytes.subarray(0, limit);
  for (let offset = 0; offset < shown.length; offset += 16) {
    const row = shown.subarray(offset, offset + 16);
    const hex = (part: Uint8Array) =>
      Array.from({ length: 8 }, (_, i) => (i < part.length ? part[i].toString(16).padStart(2, "0") : "  ")).join(" ");
    const chars = Array.from(row, (b) => (printable(b) ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${offset.toString(16).padStart(8, "0")}  ${hex(row.subarray(0, 8))}  ${hex(row.subarray(8, 16))}  |${chars.padEnd(16, " ")}|`);
  }
  return lines.join("\n");
}

// Runs of at least 5 printable characters, each cut to 120, within a budget
// of 3,000 characters. `complete` is false when the budget ran out.
export function readableStrings(bytes: Uint8Array): { strings: string[]; complete: boolean } {
  const strings: string[] = [];
  let used = 0;
  let start = -1;
  const close = (end: number): boolean => {
    if (start >= 0 && end - start >= MIN_STRING_RUN) {
      const text = String.fromCharCode(...bytes.subarray(start, Math.min(end, start + MAX_STRING_RUN)));
      if (used + text.length > STRINGS_BUDGET) return false;
      strings.push(text);
      used += text.length;
    }
    start = -1;
    return true;
  };
  for (let i = 0; i < bytes.length; i++) {
    if (printable(bytes[i])) {
      if (start < 0) start = i;
    } else if (!close(i)) return { strings, complete: false };
  }
  if (!close(bytes.length)) return { strings, complete: false };
  return { strings, complete: true };
}

export interface FileSummary {
  kind: string;
  summary: string;
  binary?: boolean;
  textChars?: number;
  includedChars?: number;
}

// `bytes` may be only the start of the file (then `totalSize` is larger).
export function summarizeBytes(bytes: Uint8Array, name: string, totalSize: number): FileSummary {
  if (totalSize === 0) return { kind: "Empty file", summary: "The file is empty." };
  const whole = bytes.length >= totalSize;
  const kind = kindOfBytes(bytes, name);
  if (kind.isText) {
    let text = new TextDecoder("utf-8").decode(bytes);
    if (!whole) text = text.replace(/\uFFFD+$/, "");
    if (text.length <= MAX_INCLUDED_CHARS && whole) {
      return { kind: kind.label, summary: `${WHOLE_TEXT_LEAD}\n${text}`, textChars: text.length };
    }
    const included = text.slice(0, MAX_INCLUDED_CHARS);
    const total = whole ? text.length : undefined;
    return {
      kind: kind.label,
      summary: partialSentence(included.length, total, "size", included),
      textChars: total,
      includedChars: included.length,
    };
  }
  const shown = Math.min(bytes.length, HEX_DUMP_BYTES);
  const { strings, complete } = readableStrings(bytes);
  const parts = [BINARY_LEAD, `Hex dump of the first ${shown} bytes:\n${hexDump(bytes)}`];
  if (strings.length) {
    const more = !complete || !whole ? " (the first ones, there are more)" : "";
    parts.push(`Readable strings found in the file${more}:\n${strings.join("\n")}`);
  } else parts.push("No readable strings were found in the file.");
  return { kind: kind.label, summary: parts.join("\n\n"), binary: true };
}

// The text a summary included, for later use; nothing for binary summaries.
export function textOfSummary(summary: string): string | null {
  if (summary.startsWith(`${WHOLE_TEXT_LEAD}\n`)) return summary.slice(WHOLE_TEXT_LEAD.length + 1);
  if (summary.startsWith(BINARY_LEAD)) return null;
  if (summary.startsWith("Only the first ")) {
    const newline = summary.indexOf("\n");
    return newline >= 0 ? summary.slice(newline + 1) : "";
  }
  if (summary.startsWith("None of the")) return "";
  return null;
}

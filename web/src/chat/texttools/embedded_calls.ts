// Tool calls that a model wrote into plain text instead of the text protocol:
// finding them (with the stretches of text that hold them), cutting them out,
// and telling whether a reply looks like an attempted call.
import { balancedObjectEnd, isRecord } from "./json_scan";
import { parseLenientJson } from "./lenient_json";
import type { TextToolCall } from "./tool_prompt";

export interface TextRange {
  start: number;
  end: number;
}

export interface EmbeddedCalls {
  calls: TextToolCall[];
  ranges: TextRange[];
}

const OBJECT_FORM =
  /"(?:name|tool|function|call)"\s*:\s*"((?:[^"\\]|\\.)*)"\s*,\s*"(?:arguments|args|parameters|input)"\s*:\s*(?=\{)/gi;

const CALL_FORM_NAMES =
  "web_search|web_fetch|file_read|file_write|file_list|file_search|shell_execute|code_execute|system_info|process_list|screenshot";
const CALL_FORM = new RegExp(`\\b(${CALL_FORM_NAMES})\\(([^)]*)\\)`, "gi");

const KNOWN_TOOL_WORD =
  /\b(?:web_search|web_fetch|image_generate|video_generate|file_read|file_write|file_list|file_search|shell_execute|system_info)\b/;
const CALL_LIKE_WORD = /\b[a-z][a-z0-9_]{2,}\s*\(["'{]/;

const ENCLOSING_LOOKBACK = 200;

function findObjectForm(text: string): EmbeddedCalls {
  const calls: TextToolCall[] = [];
  const ranges: TextRange[] = [];
  const pattern = new RegExp(OBJECT_FORM.source, OBJECT_FORM.flags);
  let match: RegExpExecArray | null;
  while ((match = pattern.exec(text)) !== null) {
    const keyStart = match.index;
    const argsStart = keyStart + match[0].length;
    const argsEnd = balancedObjectEnd(text, argsStart);
    if (argsEnd < 0) continue;
    const args = parseLenientJson(text.slice(argsStart, argsEnd));
    if (!isRecord(args)) continue;
    calls.push({ name: match[1], arguments: args });
    const brace = text.lastIndexOf("{", keyStart - 1);
    let start = keyStart;
    let end = argsEnd;
    if (brace >= 0 && keyStart - brace <= ENCLOSING_LOOKBACK) {
      start = brace;
      end = Math.max(argsEnd, balancedObjectEnd(text, brace));
    }
    ranges.push({ start, end });
    pattern.lastIndex = argsEnd;
  }
  return { calls, ranges };
}

function stripOneQuotePair(text: string): string {
  let out = text;
  if (/^["']/.test(out)) out = out.slice(1);
  if (/["']$/.test(out)) out = out.slice(0, -1);
  return out;
}

function callFormArguments(raw: string): Record<string, unknown> {
  const trimmed = raw.trim();
  if (!trimmed) return {};
  const read = parseLenientJson("{" + trimmed + "}");
  if (isRecord(read)) return read;
  return { query: stripOneQuotePair(trimmed) };
}

function findCallForm(text: string): EmbeddedCalls {
  const calls: TextToolCall[] = [];
  const ranges: TextRange[] = [];
  for (const match of text.matchAll(new RegExp(CALL_FORM.source, CALL_FORM.flags))) {
    calls.push({ name: match[1].toLowerCase(), arguments: callFormArguments(match[2]) });
    ranges.push({ start: match.index, end: match.index + match[0].length });
  }
  return { calls, ranges };
}

export function findEmbeddedToolCalls(text: string): EmbeddedCalls {
  const objects = findObjectForm(text);
  return objects.calls.length > 0 ? objects : findCallForm(text);
}

// Sorted by start, overlapping ranges joined, so cutting from the last keeps
// every earlier position valid.
function mergeRanges(ranges: readonly TextRange[]): TextRange[] {
  const merged: TextRange[] = [];
  for (const range of [...ranges].sort((a, b) => a.start - b.start)) {
    const last = merged.at(-1);
    if (last && range.start <= last.end) last.end = Math.max(last.end, range.end);
    else merged.push({ ...range });
  }
  return merged;
}

// The text with the given ranges and the protocol leftovers around them cut out.
export function cleanEmbeddedToolCalls(text: string, ranges: readonly TextRange[]): string {
  let out = text;
  for (const range of mergeRanges(ranges).reverse()) {
    out = out.slice(0, range.start) + out.slice(range.end);
  }
  return out
    .replace(/```(?:json)?\s*```/gi, "")
    .replace(/<[|/ ]*tool_calls?[|/ ]*>/gi, "")
    .replace(/\[[/ ]*TOOL_CALLS?[/ ]*\]/gi, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export function looksLikeToolCall(text: string): boolean {
  if (findEmbeddedToolCalls(text).calls.length > 0) return true;
  return CALL_LIKE_WORD.test(text) || KNOWN_TOOL_WORD.test(text);
}

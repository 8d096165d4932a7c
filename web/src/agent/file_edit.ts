// file_edit: exact-text replacements applied in order to a file's text, all
// or nothing, written once. Matching ignores CR LF versus LF; a block that
// differs only in indentation still matches when it is the only such block.
import { backendCall } from "../bridge/backend";
import { readReply } from "./file_tools";
import { workspaceArgs } from "./run_context";
import { errorMessage, missingTextArgs } from "./tool_text";
import type { RunContext, ToolArgs } from "./types";

export interface Edit {
  old_string: string;
  new_string?: string;
  replace_all?: boolean;
}

export type EditOutcome =
  | { kind: "replaced"; text: string; count: number; fuzzy: boolean }
  | { kind: "noop" }
  | { kind: "not_found" }
  | { kind: "not_unique"; places: number };

export const PLAIN_CHAT_EDIT_TEXT =
  "file_edit is not available in plain chat (there are no files on disk here). Use file_write to create or replace a document.";
const EMPTY_OLD_TEXT = "Error: file_edit requires a non-empty old_string. To create a new file use file_write.";
const MISSING_NEW_TEXT =
  'file_edit: `new_string` is required — the replacement text. Pass "" to delete old_string. Nothing was changed; call file_edit again with it set.';

/** The LF view of a text with each of its characters' positions in the original. */
function lfView(text: string): { lf: string; map: number[] } {
  let lf = "";
  const map: number[] = [];
  for (let i = 0; i < text.length; i++) {
    map.push(i);
    if (text[i] === "\r" && text[i + 1] === "\n") {
      lf += "\n";
      i += 1;
    } else {
      lf += text[i];
    }
  }
  map.push(text.length);
  return { lf, map };
}

function lineEnding(text: string): "\r\n" | "\n" {
  const crlf = (text.match(/\r\n/g) ?? []).length;
  const lone = (text.match(/\n/g) ?? []).length - crlf;
  return crlf > lone ? "\r\n" : "\n";
}

function occurrences(haystack: string, needle: string): number[] {
  const found: number[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) found.push(at);
  return found;
}

const indentOf = (line: string) => /^[ \t]*/.exec(line)![0];

/** Applies one edit to the file's text. */
export function applyEdit(fileText: string, edit: Edit): EditOutcome {
  const oldText = edit.old_string.replace(/\r\n/g, "\n");
  const newText = (edit.new_string ?? "").replace(/\r\n/g, "\n");
  if (oldText === newText) return { kind: "noop" };
  const { lf, map } = lfView(fileText);
  const eol = lineEnding(fileText);
  const inserted = newText.replace(/\n/g, eol);
  const places = occurrences(lf, oldText);
  if (places.length > 0) {
    if (places.length > 1 && !edit.replace_all) return { kind: "not_unique", places: places.length };
    let out = fileText;
    for (const at of [...places].reverse()) out = out.slice(0, map[at]) + inserted + out.slice(map[at + oldText.length]);
    return { kind: "replaced", text: out, count: places.length, fuzzy: false };
  }
  const oldLines = oldText.split("\n");
  while (oldLines.length > 0 && !oldLines[0].trim()) oldLines.shift();
  while (oldLines.length > 0 && !oldLines[oldLines.length - 1].trim()) oldLines.pop();
  if (oldLines.join("").replace(/\s/g, "").length < 2) return { kind: "not_found" };
  const fileLines = lf.split("\n");
  const starts: number[] = [];
  for (let i = 0; i + oldLines.length <= fileLines.length; i++) {
    if (oldLines.every((line, j) => fileLines[i + j].trim() === line.trim())) starts.push(i);
  }
  if (starts.length === 0) return { kind: "not_found" };
  if (starts.length > 1) return { kind: "not_unique", places: starts.length };
  const first = starts[0];
  const fileIndent = indentOf(fileLines[first]);
  const oldIndent = indentOf(oldLines[0]);
  let newLines = newText.split("\n");
  if (fileIndent !== oldIndent && newLines.every((line) => !line.trim() || line.startsWith(oldIndent))) {
    newLines = newLines.map((line) => (line.trim() ? fileIndent + line.slice(oldIndent.length) : line));
  }
  let lineStart = 0;
  for (let i = 0; i < first; i++) lineStart += fileLines[i].length + 1;
  let lineEnd = lineStart;
  for (let i = first; i < first + oldLines.length; i++) lineEnd += fileLines[i].length + 1;
  lineEnd -= 1;
  const out = fileText.slice(0, map[lineStart]) + newLines.join(eol) + fileText.slice(map[lineEnd]);
  return { kind: "replaced", text: out, count: 1, fuzzy: true };
}

export function editsOf(args: ToolArgs): Edit[] {
  const list = Array.isArray(args.edits) ? args.edits.filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && !Array.isArray(e)) : [];
  const raw = list.length > 0 ? list : [args];
  return raw.map((entry) => ({
    old_string: typeof entry.old_string === "string" ? entry.old_string : "",
    new_string: typeof entry.new_string === "string" ? entry.new_string : undefined,
    replace_all: entry.replace_all === true,
  }));
}

export async function fileEdit(args: ToolArgs, ctx: RunContext): Promise<string> {
  if (ctx.artifactMode) return PLAIN_CHAT_EDIT_TEXT;
  const missing = missingTextArgs("file_edit", args, ["path"]);
  if (missing) return missing;
  const path = args.path as string;
  const edits = editsOf(args);
  if (edits.some((edit) => !edit.old_string)) return EMPTY_OLD_TEXT;
  if (edits.some((edit) => edit.new_string === undefined)) return MISSING_NEW_TEXT;
  let original: string;
  try {
    const reply = readReply(await backendCall("fs_read", { path, ...workspaceArgs(ctx) }));
    if (reply.binary) return `Error: file_edit cannot edit a binary file (${path}).`;
    original = reply.text;
  } catch (error) {
    return `Error: file_edit could not read ${path}: ${errorMessage(error)}. To create a new file use file_write.`;
  }
  let text = original;
  let replacements = 0;
  let fuzzy = 0;
  for (const [index, edit] of edits.entries()) {
    const where = edits.length > 1 ? ` (edit ${index + 1} of ${edits.length}, nothing was applied)` : "";
    const outcome = applyEdit(text, edit);
    if (outcome.kind === "noop") return "Error: old_string and new_string are identical, nothing to change.";
    if (outcome.kind === "not_found") {
      return `Error: old_string was not found in ${path}${where}. Read the file and copy the exact text you want to replace.`;
    }
    if (outcome.kind === "not_unique") {
      return `Error: old_string matches ${outcome.places} places in ${path}${where}. Add surrounding lines so it identifies ONE location, or set replace_all, then retry.`;
    }
    text = outcome.text;
    replacements += outcome.count;
    if (outcome.fuzzy) fuzzy += 1;
  }
  if (text === original) return `No change written to ${path} (content already matched).`;
  await backendCall("fs_write", { path, content: text, ...workspaceArgs(ctx) });
  const note =
    fuzzy === 0 ? "" : ` ${fuzzy === 1 ? "One edit" : `${fuzzy} edits`} matched with indentation ignored; re-read before editing the same lines again.`;
  return `Edited ${path} (${replacements} replacement(s)).${note}`;
}

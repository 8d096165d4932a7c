// Executors of file_read, file_write, file_list and file_search: the
// workspace file commands of the backend, and their answers as text.
import { backendCall } from "../bridge/backend";
import { workspaceArgs } from "./run_context";
import { formatSize, missingTextArgs, positive } from "./tool_text";
import type { ChatArtifact, RunContext, ToolArgs } from "./types";

const MIME_BY_EXTENSION: Record<string, string> = {
  md: "text/markdown",
  markdown: "text/markdown",
  txt: "text/plain",
  json: "application/json",
  js: "text/javascript",
  mjs: "text/javascript",
  jsx: "text/javascript",
  ts: "text/typescript",
  tsx: "text/typescript",
  py: "text/x-python",
  html: "text/html",
  htm: "text/html",
  css: "text/css",
  csv: "text/csv",
  yml: "text/yaml",
  yaml: "text/yaml",
  xml: "application/xml",
  sh: "text/x-shellscript",
  sql: "text/plain",
  toml: "text/plain",
  rs: "text/x-rust",
  go: "text/x-go",
  java: "text/x-java",
  c: "text/x-c",
  cpp: "text/x-c++",
};

export function mimeForName(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot >= 0 && MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()]) || "text/plain";
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

export interface ReadReply {
  binary: boolean;
  size: number;
  text: string;
}

/** The backend's read reply as text, or the binary facts. */
export function readReply(reply: unknown): ReadReply {
  if (typeof reply === "string") return { binary: false, size: reply.length, text: reply };
  const r = record(reply);
  const content = typeof r.content === "string" ? r.content : typeof r.base64 === "string" ? r.base64 : "";
  const binary = r.encoding === "binary" || r.encoding === "base64" || (typeof r.base64 === "string" && r.content === undefined);
  const size = typeof r.bytes === "number" ? r.bytes : Math.floor((content.length * 3) / 4);
  return { binary, size, text: content };
}

export function binaryNote(size: number): string {
  return `[binary file — ${formatSize(size)}, not shown. This tool reads text only; do not write binary content back through file_write.]`;
}

export function lineWindow(text: string, offset: number | undefined, limit: number | undefined): string {
  const lines = text.split("\n");
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  const total = lines.length;
  const first = Math.min(Math.max(1, Math.floor(offset ?? 1)), total + 1);
  const count = limit !== undefined ? Math.floor(limit) : total;
  const slice = lines.slice(first - 1, first - 1 + count);
  const last = first - 1 + slice.length;
  const out = [`[lines ${first}-${last} of ${total}]`, ...slice];
  if (last < total) out.push(`[${total - last} more line(s) — call file_read again with offset: ${last + 1}]`);
  return out.join("\n");
}

export async function fileRead(args: ToolArgs, ctx: RunContext): Promise<string> {
  const missing = missingTextArgs("file_read", args, ["path"]);
  if (missing) return missing;
  const reply = readReply(await backendCall("fs_read", { path: args.path as string, ...workspaceArgs(ctx) }));
  if (reply.binary) return binaryNote(reply.size);
  const offset = positive(args.offset);
  const limit = positive(args.limit);
  return offset !== undefined || limit !== undefined ? lineWindow(reply.text, offset, limit) : reply.text;
}

export const CONTENT_REQUIRED_TEXT =
  'file_write: `content` is required — the COMPLETE new text of the file, as a string. Pass "" only if you really mean an empty file. Nothing was written; call file_write again with it set.';

export function artifactFor(path: string, content: string): ChatArtifact {
  const name = path.replace(/\\/g, "/").split("/").filter(Boolean).pop() || "file.txt";
  return { name, content, mime: mimeForName(name) };
}

export async function fileWrite(args: ToolArgs, ctx: RunContext): Promise<string> {
  const missing = missingTextArgs("file_write", args, ["path"]);
  if (missing) return missing;
  if (typeof args.content !== "string") return CONTENT_REQUIRED_TEXT;
  const path = args.path as string;
  if (ctx.artifactMode) {
    const artifact = artifactFor(path, args.content);
    ctx.artifacts.push(artifact);
    const size = formatSize(new TextEncoder().encode(artifact.content).length);
    return `Created "${artifact.name}" (${size}). It is shown to the user right here in the chat with a preview and a Download button. Nothing was written to disk. Do not call file_read on it; just tell the user it's ready.`;
  }
  const reply = record(await backendCall("fs_write", { path, content: args.content, ...workspaceArgs(ctx) }));
  const written = typeof reply.path === "string" ? reply.path : path;
  if (reply.status === "saved") return `File saved: ${written}`;
  if (reply.status === "unchanged") return `File already up to date, no changes written: ${written}`;
  return JSON.stringify(reply);
}

export async function fileList(args: ToolArgs, ctx: RunContext): Promise<string> {
  const missing = missingTextArgs("file_list", args, ["path"]);
  if (missing) return missing;
  const reply = await backendCall("fs_list", {
    path: args.path as string,
    recursive: args.recursive === true,
    pattern: typeof args.pattern === "string" ? args.pattern : null,
    ...workspaceArgs(ctx),
  });
  const entries = Array.isArray(reply) ? reply : Array.isArray(record(reply).entries) ? (record(reply).entries as unknown[]) : [];
  if (entries.length === 0) return "The folder is empty.";
  return entries
    .map((raw) => {
      const entry = record(raw);
      const size = typeof entry.size === "number" ? entry.size : 0;
      return `${entry.isDir ? "[DIR]" : ""} ${String(entry.name ?? "")} (${formatSize(size)})  ${String(entry.path ?? "")}`;
    })
    .join("\n");
}

export async function fileSearch(args: ToolArgs, ctx: RunContext): Promise<string> {
  const missing = missingTextArgs("file_search", args, ["path", "pattern"]);
  if (missing) return missing;
  const reply = await backendCall("fs_search", {
    path: args.path as string,
    pattern: args.pattern as string,
    maxResults: typeof args.maxResults === "number" ? args.maxResults : 50,
    ...workspaceArgs(ctx),
  });
  const results = Array.isArray(record(reply).results) ? (record(reply).results as unknown[]) : [];
  const blocks = results.map((raw) => {
    const result = record(raw);
    const matches = Array.isArray(result.matches) ? result.matches : [];
    const lines = matches.map((m) => `  L${String(record(m).line ?? "?")}: ${String(record(m).text ?? "")}`);
    return [String(result.file ?? result.path ?? ""), ...lines].join("\n");
  });
  return blocks.length > 0 ? blocks.join("\n\n") : "No matches.";
}

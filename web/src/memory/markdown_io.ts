// The Markdown form of shared memories: export with the format marker, one
// line per entry under a heading per type, and import of that form and of
// older, unmarked lists.
import { descriptionFrom, newMemoryId, titleFrom } from "./entries";
import { EXPORT_LABELS, MEMORY_TYPES, TITLE_LIMIT, isShared, type MemoryEntry, type MemoryType } from "./types";

export const FORMAT_MARKER = "<!-- kh-memory-format: 2 -->";

export interface ImportCounts {
  added: number;
  updated: number;
  alreadyPresent: number;
}

const ESCAPES: Record<string, string> = { "\\": "\\\\", "\r": "\\r", "\n": "\\n", "\u2028": "\\u2028", "\u2029": "\\u2029" };
const UNESCAPES: Record<string, string> = { "\\": "\\", r: "\r", n: "\n", u2028: "\u2028", u2029: "\u2029" };

export function escapeContent(text: string): string {
  return text.replace(/[\\\r\n\u2028\u2029]/g, (ch) => ESCAPES[ch]);
}

export function unescapeContent(text: string): string {
  return text.replace(/\\(\\|r|n|u2028|u2029)/g, (_, code: string) => UNESCAPES[code]);
}

function isoDate(time: number): string {
  const date = new Date(time);
  return Number.isFinite(date.getTime()) ? date.toISOString().slice(0, 10) : new Date().toISOString().slice(0, 10);
}

export function exportMarkdown(entries: readonly MemoryEntry[]): string {
  const shared = entries.filter(isShared);
  if (shared.length === 0) return "# Memory\n\nNo entries yet.\n";
  let out = `# Memory\n\n${FORMAT_MARKER}\n\n`;
  for (const type of MEMORY_TYPES) {
    const group = shared.filter((entry) => entry.type === type);
    if (group.length === 0) continue;
    out += `## ${EXPORT_LABELS[type]}\n\n`;
    for (const entry of group) {
      let line = `- **${entry.title}**, ${escapeContent(entry.content)}`;
      if (entry.tags.length > 0) line += ` [${entry.tags.join(", ")}]`;
      else if (entry.content.endsWith("]")) line += " []";
      line += ` *(${entry.source})*, ${isoDate(entry.updatedAt)}`;
      out += line + "\n";
    }
    out += "\n";
  }
  return out;
}

const HEADING_TYPES: Record<string, MemoryType> = {
  user: "user",
  feedback: "feedback",
  project: "project",
  references: "reference",
  facts: "user",
  "tool results": "reference",
  decisions: "project",
  context: "project",
};

const ENTRY_LINE =
  /^- (?:\*\*(.+?)\*\*\s*[,:\u2013\u2014]\s*)?(.*?)(?:\s+\[([^\]]*)\])?(?:\s+\*\((.*?)\)\*)?(?:\s*[,\u00b7\u2013\u2014]\s*(\d{4}-\d{2}-\d{2}))?\s*$/;

export interface ParsedLine {
  type: MemoryType;
  title?: string;
  content: string;
  tags: string[];
  source?: string;
  date?: number;
}

export function parseMarkdown(text: string): ParsedLine[] {
  const marked = text.includes(FORMAT_MARKER);
  let type: MemoryType = "user";
  const out: ParsedLine[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trimEnd();
    if (line.startsWith("## ")) {
      type = HEADING_TYPES[line.slice(3).trim().toLowerCase()] ?? type;
      continue;
    }
    if (!line.startsWith("- ")) continue;
    const match = ENTRY_LINE.exec(line);
    if (!match) continue;
    const [, title, body, tags, source, date] = match;
    const content = (marked ? unescapeContent(body) : body).trim();
    if (!content) continue;
    const parsed: ParsedLine = {
      type,
      content,
      tags: tags === undefined ? [] : tags.split(",").map((tag) => tag.trim()).filter((tag) => tag !== ""),
    };
    if (title !== undefined && title.trim()) parsed.title = title.trim();
    if (source !== undefined && source.trim()) parsed.source = source.trim();
    if (date !== undefined) {
      const time = Date.parse(`${date}T00:00:00Z`);
      if (Number.isFinite(time)) parsed.date = time;
    }
    out.push(parsed);
  }
  return out;
}

// Entries equal to an existing one (content, type, scope) count as already
// present; the others are added unscoped.
export function importMarkdown(text: string, existing: readonly MemoryEntry[], now = Date.now()): { entries: MemoryEntry[]; added: MemoryEntry[]; counts: ImportCounts } {
  const entries = [...existing];
  const added: MemoryEntry[] = [];
  let alreadyPresent = 0;
  for (const line of parseMarkdown(text)) {
    const present = entries.some((entry) => entry.content === line.content && entry.type === line.type && entry.scope === undefined);
    if (present) {
      alreadyPresent++;
      continue;
    }
    const time = line.date ?? now;
    const entry: MemoryEntry = {
      id: newMemoryId(),
      type: line.type,
      title: line.title ? line.title.slice(0, TITLE_LIMIT) : titleFrom(line.content),
      description: descriptionFrom(line.content),
      content: line.content,
      tags: line.tags,
      createdAt: time,
      updatedAt: time,
      source: line.source ?? "import",
    };
    entries.push(entry);
    added.push(entry);
  }
  return { entries, added, counts: { added: added.length, updated: 0, alreadyPresent } };
}

// The summary record a compaction writes: seven fixed sections and the rest,
// its rendered form (what is sent and stored), and reading a model's answer
// (or a rendered summary) back into a record.

export interface SummaryRecord {
  task: string;
  requests: string;
  progress: string;
  decisions: string;
  files: string;
  facts: string;
  open: string;
  /** Text under "NOTES" or outside any heading. */
  rest: string;
}

export type SectionKey = Exclude<keyof SummaryRecord, "rest">;

export const SECTIONS: readonly { key: SectionKey; heading: string }[] = [
  { key: "task", heading: "TASK" },
  { key: "requests", heading: "USER REQUESTS" },
  { key: "progress", heading: "PROGRESS" },
  { key: "decisions", heading: "DECISIONS" },
  { key: "files", heading: "FILES" },
  { key: "facts", heading: "FACTS" },
  { key: "open", heading: "OPEN" },
];

export const SUMMARY_OPEN = "[compacted-context]";
export const SUMMARY_CLOSE = "[/compacted-context]";
export const SUMMARY_INTRO =
  "Earlier turns in this conversation were summarised to free up context. This is that summary; " +
  "treat it as the record of what happened, and carry on from it rather than starting over.";
const NOTES_HEADING = "NOTES";

export function emptyRecord(): SummaryRecord {
  return { task: "", requests: "", progress: "", decisions: "", files: "", facts: "", open: "", rest: "" };
}

export function recordKeys(): (keyof SummaryRecord)[] {
  return [...SECTIONS.map((section) => section.key), "rest"];
}

/** The characters of content a record holds. */
export function contentLength(record: SummaryRecord): number {
  return recordKeys().reduce((sum, key) => sum + record[key].trim().length, 0);
}

export function isEmptyRecord(record: SummaryRecord): boolean {
  return contentLength(record) === 0;
}

export function renderSummary(record: SummaryRecord): string {
  const parts: string[] = [];
  for (const { key, heading } of SECTIONS) {
    const body = record[key].trim();
    if (body) parts.push(`${heading}\n${body}`);
  }
  const rest = record.rest.trim();
  if (rest) parts.push(parts.length > 0 ? `${NOTES_HEADING}\n${rest}` : rest);
  if (parts.length === 0) return "";
  return `${SUMMARY_OPEN}\n${SUMMARY_INTRO}\n\n${parts.join("\n\n")}\n${SUMMARY_CLOSE}`;
}

const RENDERED = /\[compacted-context\][\s\S]*?\[\/compacted-context\]/g;

/** The text with every rendered summary taken out. */
export function withoutRenderedSummaries(text: string): string {
  return text.replace(RENDERED, "").trim();
}

export function holdsRenderedSummary(text: string): boolean {
  return text.includes(SUMMARY_OPEN) && text.includes(SUMMARY_CLOSE);
}

// ---- parsing ---------------------------------------------------------------

const HEADING_NAMES = new Map<string, keyof SummaryRecord>([
  ...SECTIONS.map((section) => [section.heading, section.key] as [string, keyof SummaryRecord]),
  [NOTES_HEADING, "rest"],
]);

// A line that is only a heading, optionally wrapped in markdown marks.
const HEADING_LINE = /^\s*(?:#{1,6}\s*)?(?:[*_]{1,3}\s*)?([A-Za-z][A-Za-z ]*?)\s*:?\s*(?:[*_]{1,3})?\s*:?\s*$/;
const FENCE = /^\s*(```|~~~)/;

function headingOf(line: string): keyof SummaryRecord | undefined {
  const match = HEADING_LINE.exec(line);
  if (!match) return undefined;
  return HEADING_NAMES.get(match[1].replace(/\s+/g, " ").toUpperCase());
}

function isNone(body: string): boolean {
  return /^[\s\-*_.(]*none[\s.)]*$/i.test(body);
}

interface Parsed {
  record: SummaryRecord;
  sections: number;
}

function parseLines(text: string): Parsed {
  const record = emptyRecord();
  const bodies = new Map<keyof SummaryRecord, string[]>();
  let current: keyof SummaryRecord = "rest";
  let sections = 0;
  let inFence = false;
  for (const line of text.split("\n")) {
    if (FENCE.test(line)) inFence = !inFence;
    const heading = inFence || FENCE.test(line) ? undefined : headingOf(line);
    if (heading) {
      current = heading;
      sections += 1;
      continue;
    }
    const list = bodies.get(current) ?? [];
    list.push(line);
    bodies.set(current, list);
  }
  for (const [key, lines] of bodies) {
    const body = lines.join("\n").trim();
    record[key] = isNone(body) ? "" : body;
  }
  return { record, sections };
}

/**
 * A model's answer as a record: headings start sections (a heading inside a
 * fence is text); an answer whose sections all sit inside one fenced block is
 * read from that block; without sections the whole answer is the rest.
 */
export function parseSummary(answer: string): SummaryRecord {
  const text = withoutRenderedMarkers(answer.replace(/\r\n/g, "\n")).trim();
  const direct = parseLines(text);
  if (direct.sections > 0) return direct.record;
  for (const block of text.matchAll(/^\s*(?:```|~~~)[^\n]*\n([\s\S]*?)^\s*(?:```|~~~)\s*$/gm)) {
    const inner = parseLines(block[1]);
    if (inner.sections > 0) return inner.record;
  }
  return { ...emptyRecord(), rest: text };
}

// A rendered summary read back: its markers and fixed introduction removed.
function withoutRenderedMarkers(text: string): string {
  return text.split(SUMMARY_OPEN).join("").split(SUMMARY_CLOSE).join("").split(SUMMARY_INTRO).join("");
}

/** A stored rendered summary as a record (for merging). */
export function recordFromRendered(rendered: string): SummaryRecord {
  return parseSummary(rendered);
}

/** The smallest record that could be written: a TASK of 40 characters. */
export function smallestRenderedLength(): number {
  return renderSummary({ ...emptyRecord(), task: "x".repeat(40) }).length;
}

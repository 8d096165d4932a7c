// The forgiving JSON reader used for every tool's arguments: strict parsing
// first, then a fixed series of repairs, then the objects found inside the
// text, then a last look for a name and an arguments object.
import { balancedObjectEnd, isRecord, mapOutsideStrings } from "./json_scan";

const MAX_UNWRAPS = 4;

function tryParse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// 'text' becomes "text" (inner double quotes escaped, \' unescaped).
function singleToDoubleQuotes(text: string): string {
  let out = "";
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch === '"') {
      let end = i + 1;
      while (end < text.length && text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      end = Math.min(end + 1, text.length);
      out += text.slice(i, end);
      i = end;
      continue;
    }
    if (ch !== "'") {
      out += ch;
      i++;
      continue;
    }
    let inner = "";
    let end = i + 1;
    while (end < text.length && text[end] !== "'") {
      if (text[end] === "\\" && end + 1 < text.length) {
        inner += text[end + 1] === "'" ? "'" : text.slice(end, end + 2);
        end += 2;
        continue;
      }
      inner += text[end] === '"' ? '\\"' : text[end];
      end++;
    }
    out += '"' + inner + (end < text.length ? '"' : "");
    i = end + 1;
  }
  return out;
}

function dropTrailingCommas(text: string): string {
  return mapOutsideStrings(text, (segment) => segment.replace(/,\s*([}\]])/g, "$1"));
}

function quoteBareKeys(text: string): string {
  return mapOutsideStrings(text, (segment) =>
    segment.replace(/([{,]\s*)([A-Za-z_$][A-Za-z0-9_$]*)(\s*:)/g, '$1"$2"$3'),
  );
}

function closeOpenBrackets(text: string): string {
  const open: string[] = [];
  mapOutsideStrings(text, (segment) => {
    for (const ch of segment) {
      if (ch === "{" || ch === "[") open.push(ch);
      else if ((ch === "}" && open.at(-1) === "{") || (ch === "]" && open.at(-1) === "[")) open.pop();
    }
    return segment;
  });
  return text + open.reverse().map((ch) => (ch === "{" ? "}" : "]")).join("");
}

const REPAIRS = [singleToDoubleQuotes, dropTrailingCommas, quoteBareKeys, closeOpenBrackets];

// Reads one candidate text: strict, then after each repair that changed it.
export function readJsonCandidate(text: string): unknown {
  let current = text;
  const strict = tryParse(current);
  if (strict.ok) return strict.value;
  for (const repair of REPAIRS) {
    const repaired = repair(current);
    if (repaired === current) continue;
    current = repaired;
    const parsed = tryParse(current);
    if (parsed.ok) return parsed.value;
  }
  return undefined;
}

function candidateTexts(text: string): string[] {
  const trimmed = text.trim();
  const out = [trimmed];
  let inString = false;
  for (let i = 0; i < trimmed.length; i++) {
    const ch = trimmed[i];
    if (inString) {
      if (ch === "\\") i++;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') {
      inString = true;
      continue;
    }
    if (ch !== "{") continue;
    const end = balancedObjectEnd(trimmed, i);
    if (end < 0) continue;
    out.push(trimmed.slice(i, end));
    i = end - 1;
  }
  const brace = trimmed.indexOf("{");
  if (brace > 0) out.push(trimmed.slice(brace));
  const bracket = trimmed.indexOf("[");
  if (bracket > 0) out.push(trimmed.slice(bracket));
  return out;
}

// A text field that holds (possibly repeatedly encoded) JSON of a record.
function unwrapToRecord(text: string): Record<string, unknown> | undefined {
  let current: unknown = text;
  for (let round = 0; round < MAX_UNWRAPS && typeof current === "string"; round++) {
    current = readJsonCandidate(current);
    if (isRecord(current)) return current;
  }
  return undefined;
}

function cleanRecord(record: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    if (key === "name") {
      if (typeof value === "string") out.name = value;
    } else if (key === "arguments" || key === "parameters") {
      if (isRecord(value)) out[key] = value;
      else if (typeof value === "string") {
        const unwrapped = unwrapToRecord(value);
        if (unwrapped) out[key] = unwrapped;
      }
    } else {
      out[key] = value;
    }
  }
  return out;
}

function readCandidates(text: string): Record<string, unknown> | unknown[] | undefined {
  for (const candidate of candidateTexts(text)) {
    const value = readJsonCandidate(candidate);
    if (Array.isArray(value)) return value;
    if (isRecord(value)) return cleanRecord(value);
  }
  return undefined;
}

// The name of a loosely written call: the quoted text after the key name
// (key quotes optional) and ":" or "=".
export function findLooseName(text: string): string | undefined {
  const match = /(?:["']|\b)name["']?\s*[:=]\s*(?:"([^"]*)"|'([^']*)')/.exec(text);
  const name = match ? (match[1] ?? match[2]) : undefined;
  return name ? name : undefined;
}

function looseArguments(text: string): Record<string, unknown> {
  const key = /(?:["']|\b)(?:arguments|args|parameters|input)["']?\s*[:=]\s*(?=\{)/.exec(text);
  if (!key) return {};
  const open = key.index + key[0].length;
  const end = balancedObjectEnd(text, open);
  if (end < 0) return {};
  const value = readCandidates(text.slice(open, end));
  return isRecord(value) ? value : {};
}

// Reads JSON-like text as a record or an array; nothing when no reading works.
export function parseLenientJson(text: string): Record<string, unknown> | unknown[] | undefined {
  if (typeof text !== "string") return undefined;
  const found = readCandidates(text);
  if (found !== undefined) return found;
  const name = findLooseName(text);
  if (!name) return undefined;
  return { name, arguments: looseArguments(text) };
}

// Tool arguments as an object: records and arrays stay, texts are read
// leniently (unwrapping JSON of a string up to four times), anything else is {}.
export function normalizeToolArguments(value: unknown): Record<string, unknown> | unknown[] {
  if (isRecord(value) || Array.isArray(value)) return value;
  let current: unknown = value;
  for (let round = 0; round < MAX_UNWRAPS && typeof current === "string"; round++) {
    const read = parseLenientJson(current);
    if (read !== undefined) return read;
    const strict = tryParse(current.trim());
    current = strict.ok ? strict.value : undefined;
  }
  if (isRecord(current) || Array.isArray(current)) return current;
  return {};
}

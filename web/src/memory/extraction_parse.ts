// Reading the extraction model's answer: the JSON list of facts it found,
// turned into new memory records. Anything that is not a short, well-formed
// fact is left out, so a confused answer adds nothing rather than noise.
import { descriptionFrom, titleFrom } from "./entries";
import { isMemoryType, TITLE_LIMIT, type MemoryType } from "./types";

/** A fact longer than this is a pasted passage, not something to remember. */
export const EXTRACTED_CONTENT_LIMIT = 400;
/** At most this many facts are taken from one answer. */
export const EXTRACTED_PER_CALL = 5;

export interface ExtractedMemory {
  type: MemoryType;
  title: string;
  description: string;
  content: string;
}

// The outermost JSON list in the answer, with code fences and any words
// around it ignored; an object with a "memories" list also counts.
function jsonListIn(answer: string): unknown[] | null {
  const unfenced = answer.replace(/```(?:json)?/gi, "");
  const candidates: string[] = [];
  const open = unfenced.indexOf("[");
  const close = unfenced.lastIndexOf("]");
  if (open !== -1 && close > open) candidates.push(unfenced.slice(open, close + 1));
  const brace = unfenced.indexOf("{");
  const end = unfenced.lastIndexOf("}");
  if (brace !== -1 && end > brace) candidates.push(unfenced.slice(brace, end + 1));
  for (const text of candidates) {
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      continue;
    }
    if (Array.isArray(value)) return value;
    const list = (value as { memories?: unknown } | null)?.memories;
    if (Array.isArray(list)) return list;
  }
  return null;
}

function textField(record: Record<string, unknown>, key: string): string {
  const value = record[key];
  return typeof value === "string" ? value.replace(/\s+/g, " ").trim() : "";
}

/** The facts of one extraction answer, at most `EXTRACTED_PER_CALL`, each once. */
export function parseExtractedMemories(answer: string): ExtractedMemory[] {
  const list = jsonListIn(answer);
  if (!list) return [];
  const seen = new Set<string>();
  const out: ExtractedMemory[] = [];
  for (const item of list) {
    if (out.length >= EXTRACTED_PER_CALL) break;
    if (!item || typeof item !== "object" || Array.isArray(item)) continue;
    const record = item as Record<string, unknown>;
    const content = textField(record, "content");
    if (!content || content.length > EXTRACTED_CONTENT_LIMIT) continue;
    const rawType = textField(record, "type").toLowerCase();
    const type: MemoryType = isMemoryType(rawType) ? rawType : "user";
    const key = `${type}\n${content.toLowerCase()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const title = textField(record, "title").slice(0, TITLE_LIMIT).trim() || titleFrom(content);
    out.push({ type, title, description: descriptionFrom(content), content });
  }
  return out;
}

// Whether two names stand for the same GGUF model file, and the folding of
// built-in engine rows that another backend already lists from that file.
import type { ModelRecord } from "./types";

const SPLIT_SUFFIX = /-\d{4,5}-of-\d{4,5}$/;
const QUANT_TAG = /[@._-]((?:ud-)?(?:iq\d|q\d|f16|f32|bf16)[a-z0-9_]*)$/;
const VARIANT_SUFFIX = /-(?:instruct|it|chat|hf)$/;
const MIN_STEM = 5;

// Lower-case name without ".gguf" and without a split-file suffix.
export function ggufBase(name: string): string {
  return String(name ?? "")
    .trim()
    .toLowerCase()
    .replace(/\.gguf$/, "")
    .replace(SPLIT_SUFFIX, "");
}

// The quantisation tag at the end of a base ("q4_k_m", "ud-iq2_xxs", "f16"), or "".
export function quantTag(name: string): string {
  return QUANT_TAG.exec(ggufBase(name))?.[1] ?? "";
}

// The model's stem: base without its tag and variant suffix, letters and digits only.
export function ggufStem(name: string): string {
  const base = ggufBase(name);
  const tag = QUANT_TAG.exec(base);
  const untagged = tag ? base.slice(0, tag.index) : base;
  return untagged.replace(VARIANT_SUFFIX, "").replace(/[^a-z0-9]/g, "");
}

export function sameModelFile(a: string, b: string): boolean {
  if (!a || !b) return false;
  const baseA = ggufBase(a);
  const baseB = ggufBase(b);
  if (baseA && baseA === baseB) return true;
  const stem = ggufStem(a);
  return stem.length >= MIN_STEM && stem === ggufStem(b) && quantTag(a) === quantTag(b);
}

// A server row's name against a file name: the same model, or a row name
// that ends with a path separator followed by the file's base.
export function rowNameMatchesFile(rowName: string, fileName: string): boolean {
  if (sameModelFile(rowName, fileName)) return true;
  const base = ggufBase(fileName);
  if (!base) return false;
  const row = ggufBase(rowName);
  return row.endsWith("/" + base) || row.endsWith("\\" + base);
}

function normalizedPath(path: string | undefined): string {
  return String(path ?? "").replace(/\\/g, "/").replace(/\/+$/, "");
}

const LM_STUDIO_FOLDERS = [".lmstudio/models/", ".cache/lm-studio/models/"];

export function isInLmStudioFolders(path: string | undefined): boolean {
  const normalized = normalizedPath(path).toLowerCase();
  return LM_STUDIO_FOLDERS.some((folder) => normalized.includes(folder));
}

type Row = Pick<ModelRecord, "name" | "model" | "path" | "lmsKey">;

function namesOf(row: Row): string[] {
  return [row.model, row.name, row.lmsKey, row.path].filter((name): name is string => typeof name === "string" && name.length > 0);
}

function stemCounts(rows: readonly Row[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const row of rows) {
    const stem = ggufStem(row.model);
    counts.set(stem, (counts.get(stem) ?? 0) + 1);
  }
  return counts;
}

// Whether an engine row and another backend's row are served from the same file.
function sameFile(engine: Row, other: Row, engineStems: Map<string, number>, otherStems: Map<string, number>): boolean {
  if (engine.path && other.path && normalizedPath(engine.path) === normalizedPath(other.path)) return true;
  const stem = ggufStem(engine.model);
  if (stem.length >= MIN_STEM && stem === ggufStem(other.model)) {
    if (isInLmStudioFolders(other.path)) return true;
    const untagged = !quantTag(engine.model) && !quantTag(other.model);
    if (untagged && engineStems.get(stem) === 1 && otherStems.get(stem) === 1) return true;
  }
  for (const a of namesOf(engine)) {
    for (const b of namesOf(other)) {
      if (rowNameMatchesFile(a, b) || rowNameMatchesFile(b, a)) return true;
    }
  }
  return false;
}

export interface FoldResult<T> {
  kept: T[];
  // Engine rows left out, each with the row of the server that lists it.
  folded: Array<{ row: T; servedBy: Row }>;
}

// Leaves out the engine rows that one of `others` already lists from the same file.
export function foldSameFileRows<T extends Row>(engineRows: readonly T[], others: readonly Row[]): FoldResult<T> {
  const engineStems = stemCounts(engineRows);
  const otherStems = stemCounts(others);
  const kept: T[] = [];
  const folded: FoldResult<T>["folded"] = [];
  for (const row of engineRows) {
    const servedBy = others.find((other) => sameFile(row, other, engineStems, otherStems));
    if (servedBy) folded.push({ row, servedBy });
    else kept.push(row);
  }
  return { kept, folded };
}

// "<n> <backend> model is/models are listed once, under <server>, because they are the same file."
export function foldedNote(count: number, backendName: string, serverName: string): string {
  return `${count} ${backendName} ${count === 1 ? "model is" : "models are"} listed once, under ${serverName}, because they are the same file.`;
}

// Rules over model rows: parameter count, the 7B floor the interface
// recommends for chat and agent work, and LoRA rows.
import type { ModelRecord } from "./types";

export const BELOW_7B_WARNING =
  "Below 7B: for local loading tests and experiments only. Not recommended for chat or agent work. Choose a model with at least 7B parameters.";

type CountSource = Pick<ModelRecord, "name" | "model" | "details"> & Partial<Pick<ModelRecord, "type" | "displayName">>;

// "8B", "7.6B", "270M" (millions) → billions; null for anything else.
export function parseSizeTag(text: unknown): number | null {
  if (typeof text !== "string") return null;
  const match = /^\s*(\d+(?:\.\d+)?)\s*([bm])\s*$/i.exec(text);
  if (!match) return null;
  const value = Number(match[1]);
  if (!Number.isFinite(value)) return null;
  return match[2].toLowerCase() === "m" ? value / 1000 : value;
}

// The first number followed by "b" (and no further letter) in a name.
function countInName(name: unknown): number | null {
  if (typeof name !== "string") return null;
  const match = /(?<![\d.])(\d+(?:\.\d+)?)b(?![a-z])/i.exec(name);
  return match ? Number(match[1]) : null;
}

// Parameter count in billions: Ollama's parameter_size first, else the id
// or name; null when nothing says.
export function parameterCount(row: CountSource): number | null {
  const fromDetails = parseSizeTag(row.details?.parameter_size);
  if (fromDetails !== null) return fromDetails;
  return countInName(row.model) ?? countInName(row.name);
}

export function isAtLeast7B(row: CountSource): boolean {
  if (row.type !== undefined && row.type !== "text") return false;
  const count = parameterCount(row);
  return count !== null && count >= 7;
}

// The warning for a text model known to be smaller than 7B, else null.
export function below7BWarning(row: CountSource): string | null {
  if (row.type !== undefined && row.type !== "text") return null;
  const count = parameterCount(row);
  return count !== null && count < 7 ? BELOW_7B_WARNING : null;
}

// A catalogue bundle whose size tag ("4B", "270M") is below 7B.
export function isBundleBelow7B(sizeTag: unknown): boolean {
  const count = parseSizeTag(sizeTag);
  return count !== null && count < 7;
}

export function isLoraRow(row: Pick<ModelRecord, "source"> | null | undefined): boolean {
  return row?.source === "lora";
}

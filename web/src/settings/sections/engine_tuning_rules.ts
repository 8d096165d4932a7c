// The rules of the engine's expert settings: what each typed number becomes,
// the cache types offered, the flash-attention guard and the status lines.
import type { EngineStatus, EngineTuning } from "../../engine";

export const DEFAULT_ENGINE_CTX = 8192;

export const KV_CACHE_TYPES: ReadonlyArray<{ id: string; label: string }> = [
  { id: "f16", label: "f16 — full precision (default)" },
  { id: "bf16", label: "bf16 — full size, wider range" },
  { id: "q8_0", label: "q8_0 — ~½ memory, near-lossless" },
  { id: "q4_0", label: "q4_0 — ~¼ memory, visible quality loss" },
];

export const FLASH_ATTENTION_MODES = ["auto", "on", "off"] as const;

function wholeNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? Math.trunc(value) : null;
}

// Context length: a whole number of at least 0; 0 (also for text that is no
// number) means the engine's default.
export function parseContextLength(text: string): number {
  const value = wholeNumber(text);
  return value === null || value < 0 ? 0 : value;
}

// CPU threads and GPU layers: a whole number of at least -1; -1 (also for
// text that is no number) means automatic.
export function parseAutoCount(text: string): number {
  const value = wholeNumber(text);
  return value === null || value < -1 ? -1 : value;
}

export const QUANTIZED_V_NEEDS_FLASH_TEXT =
  "A quantized V cache requires flash attention. With it off the engine refuses to start, so switch flash attention to auto or on.";

export function quantizedVWithoutFlash(tuning: Pick<EngineTuning, "cacheTypeV" | "flashAttn">): boolean {
  return tuning.cacheTypeV !== "f16" && tuning.flashAttn === "off";
}

function fileStem(path: string): string {
  return (path.split(/[\\/]/).pop() ?? path).replace(/\.gguf$/i, "");
}

export function engineRunningLine(status: EngineStatus | null | undefined): string {
  if (!status?.running) return "Engine not running, settings apply automatically on the next start.";
  let line = "Engine running";
  if (typeof status.model_path === "string" && status.model_path) line += " · " + fileStem(status.model_path);
  if (typeof status.ctx === "number" && status.ctx > 0) line += " · ctx " + status.ctx;
  return line;
}

export function engineStateLine(running: boolean, changed: boolean): string {
  if (!running) return "No restart needed — the next engine start uses these settings.";
  return changed ? "Changes are not live yet — restart the engine to apply them." : "Engine is running with the settings above.";
}

// The layer line in a Mac's words.
export function macLayerWording(line: string): string {
  return line.replace(/^GPU layers/, "Graphics layers").replace(/the GPU/g, "the graphics unit");
}

// Whether a render should take the chat models out of graphics memory: the
// user's setting, what the resident chat models hold and what the render's
// model family needs, against the card's size.
import { classifyModel } from "../comfy/models/types";
import { useSettingsStore } from "../stores/settings_store";

export type ExclusiveVramMode = "auto" | "always" | "never";

/** Graphics memory a render model family needs, in GB. */
export const MODEL_FOOTPRINT_GB: Readonly<Record<string, number>> = {
  sd15: 4,
  sdxl: 8,
  flux: 16,
  flux2: 22,
  zimage: 12,
  ernie_image: 18,
  qwenimage: 18,
  wan: 18,
  hunyuan: 20,
  ltx: 12,
  mochi: 22,
  cosmos: 24,
  cogvideo: 18,
  svd: 12,
  framepack: 18,
  pyramidflow: 16,
  allegro: 20,
};

const GIB = 1073741824;

export function normalizeExclusiveVramMode(value: unknown): ExclusiveVramMode {
  return value === "always" || value === "never" ? value : "auto";
}

export function exclusiveVramMode(): ExclusiveVramMode {
  return normalizeExclusiveVramMode(useSettingsStore.getState().settings.exclusiveVramMode);
}

export interface UnloadQuestion {
  textVramBytes: number | null | undefined;
  modelFootprintGB: number | null | undefined;
  systemVramGB: number | null | undefined;
  mode: unknown;
}

export interface UnloadDecision {
  unload: boolean;
  reason: string;
}

const known = (value: number | null | undefined): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

export function decideUnload(question: UnloadQuestion): UnloadDecision {
  const mode = normalizeExclusiveVramMode(question.mode);
  const t = known(question.textVramBytes) ? question.textVramBytes / GIB : 0;
  if (mode === "never") return { unload: false, reason: "exclusiveVramMode=never" };
  if (mode === "always") {
    return t > 0
      ? { unload: true, reason: "exclusiveVramMode=always (text model resident)" }
      : { unload: false, reason: "exclusiveVramMode=always but no text model resident in VRAM" };
  }
  if (t === 0) return { unload: false, reason: "auto: no text model resident in VRAM (nothing to free)" };
  const footprint = question.modelFootprintGB;
  const system = question.systemVramGB;
  if (!known(footprint) || !known(system)) {
    return { unload: false, reason: "auto: unknown footprint or system VRAM, not unloading on a guess" };
  }
  const s = t + footprint;
  const sum = `auto: text ${t.toFixed(1)}GB + model ${footprint}GB = ${s.toFixed(1)}GB`;
  return s > system ? { unload: true, reason: `${sum} > ${system}GB VRAM` } : { unload: false, reason: `${sum} fits in ${system}GB VRAM` };
}

/** The graphics memory the model's family needs, or null for a family the table does not know. */
export function estimateModelFootprintGB(modelName: string): number | null {
  const family = classifyModel(String(modelName ?? ""));
  return Object.prototype.hasOwnProperty.call(MODEL_FOOTPRINT_GB, family) ? MODEL_FOOTPRINT_GB[family] : null;
}

/** From the parameter count in an LM Studio model id ("qwen2.5-7b-instruct"): 0.75 bytes a parameter. */
export function estimateLmsTextVramBytes(modelId: string): number | undefined {
  const match = /(\d+(?:\.\d+)?)\s*b\b/.exec(String(modelId ?? "").toLowerCase());
  if (!match) return undefined;
  return Math.round(Number(match[1]) * 0.75 * 1e9);
}

// Classic run prices from the catalogue's price records, length prices, and
// the short price texts shown beside a model.
import type { JobKind } from "../jobs";
import { catalogModels, useCloudCatalogStore } from "./store";
import { cloudModelById, modelForOp } from "./selection";
import type { CloudModel, LengthPrice } from "./types";

const LENGTH_OPS = new Set(["lipsync", "tts", "extend", "motion"]);

export function runCredits(
  kind: JobKind,
  op: string,
  id: string,
  seconds?: number,
  fallback?: number,
  resolution?: string,
): number | undefined {
  const ops = useCloudCatalogStore.getState().ops;
  if (op === "music") {
    const model = cloudModelById(id);
    const length = seconds !== undefined && seconds > 0 ? seconds : 60;
    if (model?.credits?.per_s !== undefined) return Math.ceil(model.credits.per_s * length);
    return model?.credits?.base ?? fallback;
  }
  if (op === "removebg" || op === "eraser" || op === "upscale") {
    if (!ops) return fallback;
    if (op === "upscale" && kind === "video") {
      if (ops.upscale_video_min === undefined && ops.upscale_video_per_s === undefined) return fallback;
      const length = seconds !== undefined && seconds > 0 ? seconds : 8;
      return Math.ceil(Math.max(ops.upscale_video_min ?? 0, (ops.upscale_video_per_s ?? 0) * length));
    }
    if (op === "upscale") {
      const byRes = resolution !== undefined ? ops.upscale_image_res?.[resolution] : undefined;
      return byRes ?? ops.upscale_image ?? fallback;
    }
    return ops[op] ?? fallback;
  }
  const model = cloudModelById(modelForOp(kind, op, id));
  if (!model || model.quote_required || !model.credits) return fallback;
  const credits = model.credits;
  if (model.kind === "video" && seconds !== undefined) {
    const listed = credits.by_duration?.[String(seconds)];
    if (listed !== undefined) return listed;
    if (seconds >= 6.5) return credits.long ?? credits.base ?? fallback;
  }
  return credits.base ?? fallback;
}

export function lengthPrice(id: string, op?: string): LengthPrice | undefined {
  if (op !== undefined && !LENGTH_OPS.has(op)) return undefined;
  const length = cloudModelById(id)?.credits?.length;
  if (!length || !(length.block > 0) || !(length.per_block >= 0)) return undefined;
  return length;
}

export function lengthCredits(id: string, seconds?: number): number {
  const length = lengthPrice(id);
  if (!length) return cloudModelById(id)?.credits?.base ?? 0;
  let wanted = seconds !== undefined && seconds > 0 ? seconds : (length.quote ?? 0);
  wanted = Math.ceil(wanted - 1e-6);
  if (length.min !== undefined) wanted = Math.max(length.min, wanted);
  if (length.max !== undefined) wanted = Math.min(length.max, wanted);
  return Math.ceil(wanted / length.block) * length.per_block;
}

export function shortCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${Math.round(n / 1000)}k`;
  return n.toLocaleString("en-US");
}

export function modelCostHint(model: CloudModel | undefined, op?: string, seconds?: number): string | undefined {
  if (!model || model.quote_required) return undefined;
  const credits = model.credits;
  if (!credits) return undefined;
  if ((op === "music" || model.ops?.includes("music")) && credits.per_s !== undefined) {
    return `${shortCount(Math.ceil(credits.per_s * (seconds !== undefined && seconds > 0 ? seconds : 60)))} cr`;
  }
  return credits.base !== undefined ? `${shortCount(credits.base)} cr` : undefined;
}

export { catalogModels };

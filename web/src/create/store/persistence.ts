// What the Create store writes to storage and how a stored state is read
// back: session fields dropped, older versions migrated, wrong shapes
// replaced by the initial values.
import { imageDefaults } from "./defaults";
import { cleanFolders } from "./gallery";
import { DROPPED_ON_LOAD, PERSISTED_FIELDS, initialFields, type CreateFields } from "./fields";
import { deriveIntent, restoredImageValues, samplingPatch, videoDefaultsPatch } from "./intent";
import type { GalleryItem } from "./types";
import { CLAMPS } from "./clamps";

export const CREATE_STORE_KEY = "create-store";
export const CREATE_STORE_VERSION = 2;

const SESSION_ONLY = ["dataUrl", "unavailable", "unavailableReason", "reloadKey"] as const;

export function storedItem(item: GalleryItem): GalleryItem {
  const copy = { ...item };
  for (const key of SESSION_ONLY) delete copy[key];
  return copy;
}

export type PersistedCreateState = Partial<CreateFields>;

/** The persisted subset; on the music and the talking or motion lanes the sampling values of the lane they return to. */
export function persistedSubset(state: CreateFields): PersistedCreateState {
  const out: Record<string, unknown> = {};
  for (const key of PERSISTED_FIELDS) out[key] = state[key];
  out.gallery = state.gallery.map(storedItem);
  const sampling = ["sampler", "scheduler", "steps", "cfgScale", "width", "height"] as const;
  let lane: Partial<CreateFields> | null = null;
  if (state.cloudOp === "music") {
    lane = state.imageLaneKept ? restoredImageValues(state) : samplingPatch(imageDefaults(state.imageModel, state.imageModelType), false);
  } else if (state.cloudOp === "lipsync" || state.cloudOp === "motion") {
    lane = videoDefaultsPatch(state, "video");
  }
  if (lane) for (const key of sampling) if (lane[key] !== undefined) out[key] = lane[key];
  return out as PersistedCreateState;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

/** Older envelopes lack the studio fields. */
export function migrateCreateState(persisted: unknown): unknown {
  if (!isRecord(persisted)) return persisted;
  const out = { ...persisted };
  if (!isRecord(out.cloudStudioOptions)) out.cloudStudioOptions = {};
  if (!("cloudStudioCredits" in out)) out.cloudStudioCredits = null;
  return out;
}

function sameShape(stored: unknown, initial: unknown): boolean {
  if (Array.isArray(initial)) return Array.isArray(stored);
  if (initial === null) return true;
  if (typeof initial === "object") return isRecord(stored);
  return typeof stored === typeof initial && (typeof stored !== "number" || Number.isFinite(stored));
}

function storedGallery(value: unknown): GalleryItem[] {
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is GalleryItem => isRecord(item) && typeof item.id === "string").map(storedItem);
}

/** The stored state merged over the current one by the load rules. */
export function mergeStoredState<S extends CreateFields>(persisted: unknown, current: S): S {
  if (!isRecord(persisted)) return current;
  const initial = initialFields() as Record<string, unknown>;
  const stored: Record<string, unknown> = { ...persisted };
  for (const key of DROPPED_ON_LOAD) delete stored[key];
  const merged: Record<string, unknown> = { ...current };
  for (const [key, value] of Object.entries(stored)) {
    if (!(key in initial) || key === "intent" || typeof (current as Record<string, unknown>)[key] === "function") continue;
    if (sameShape(value, initial[key])) merged[key] = value;
  }
  // Every stored item is kept; the cut to 200 happens at the next add.
  merged.gallery = storedGallery(persisted.gallery);
  merged.upscaleFactor = persisted.upscaleFactor === 4 ? 4 : 2;
  if (persisted.mode === "i2i") {
    merged.mode = "image";
    merged.imageSubMode = "img2img";
  } else if (merged.mode !== "image" && merged.mode !== "video") merged.mode = "image";
  merged.galleryFolders = cleanFolders(persisted.galleryFolders);
  merged.trainVramPreset = CLAMPS.trainVramPreset(persisted.trainVramPreset);
  merged.qwenTextEncoder = CLAMPS.qwenTextEncoder(merged.qwenTextEncoder);
  merged.improveWith = CLAMPS.improveWith(merged.improveWith);
  if (Array.isArray(merged.promptHistory)) merged.promptHistory = (merged.promptHistory as unknown[]).filter((p) => typeof p === "string").slice(0, 50);
  const result = merged as S;
  result.intent = deriveIntent(result);
  return result;
}

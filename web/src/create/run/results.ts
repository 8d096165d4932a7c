// Turning a finished prompt's history into gallery items: one per output
// file, newest first, with the run's facts and the measured render time.
import { extractComfyOutputFiles } from "../../comfy";
import { galleryTypeForFile } from "../../comfy/models";
import type { GalleryItem } from "../create_store";
import type { HistoryEntry } from "./deps";

export type RunFacts = Omit<GalleryItem, "id" | "type" | "filename" | "subfolder" | "comfyType" | "createdAt">;

/** Seconds between "execution_start" and "execution_success", with one decimal and "s"; null when unknown. */
export function renderTimeOf(entry: HistoryEntry): string | null {
  const messages = (entry?.status as { messages?: unknown } | undefined)?.messages;
  if (!Array.isArray(messages)) return null;
  const stamp = (type: string) => {
    const found = messages.find((m) => Array.isArray(m) && m[0] === type);
    const value = Number((found?.[1] as { timestamp?: unknown } | undefined)?.timestamp);
    return Number.isFinite(value) ? value : null;
  };
  const start = stamp("execution_start");
  const end = stamp("execution_success");
  if (start === null || end === null || end < start) return null;
  return `${((end - start) / 1000).toFixed(1)}s`;
}

function newId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/** One item per output file, in ComfyUI's order; empty when there is none. */
export function galleryItemsOf(entry: HistoryEntry, kind: "image" | "video", facts: RunFacts, now = Date.now()): GalleryItem[] {
  return extractComfyOutputFiles(entry?.outputs).map((file) => ({
    ...facts,
    id: newId(),
    type: galleryTypeForFile(file.filename, kind),
    filename: file.filename,
    subfolder: file.subfolder,
    comfyType: file.type || "output",
    createdAt: now,
  }));
}

// What every Mac lane shares: the run state on and off, the memory hand-off
// with its ticking label, staging a picture for the engines, gallery items
// and the failure text, whatever way the lane ends.
import { emptyEvicted, type EvictedBackends } from "../../handoff";
import { readMediaFile, stageStartImage } from "../../mac/mac_media_runs";
import { useCreateStore, type GalleryItem, type SourceImage } from "../create_store";
import { renderDeps } from "../run/deps";
import { MAC_STILL_FINISHING_TEXT } from "../run/render_run";
import { renderTicker } from "../run/ticker";

export const store = () => useCreateStore.getState();
export const progress = (value: number, text: string) => store().setProgress(value, text);

export class LaneRefusal extends Error {}

export interface LaneRun {
  signal: AbortSignal;
  /** Frees the chat models' memory, the label ticking at `value`. */
  freeMemory(value: number): Promise<void>;
}

let controller: AbortController | null = null;

export function cancelMacLane(): void {
  controller?.abort();
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Runs one lane: a refusal is shown as it is, any other failure behind
 * `failPrefix`, a cancel says nothing. The run state, the progress and the
 * memory hand-off are reset at the end.
 */
export async function runLane(failPrefix: string, body: (run: LaneRun) => Promise<void>): Promise<void> {
  const own = new AbortController();
  controller = own;
  let evicted: EvictedBackends | null = null;
  const deps = renderDeps();
  store().setError(null);
  store().setIsGenerating(true);
  try {
    await body({
      signal: own.signal,
      freeMemory: async (value) => {
        const ticker = { stop: () => {} };
        const show = (label: string) => {
          ticker.stop();
          ticker.stop = renderTicker(label, (text) => progress(value, text), deps.now);
        };
        show("Freeing memory...");
        try {
          evicted = await deps.evictChatBackendsForRender((status) =>
            show(status === "waiting-for-chat-model" ? "Waiting for the chat model to finish loading..." : "Freeing memory..."),
          );
        } catch (error) {
          console.warn("[create] freeing memory failed", error);
        } finally {
          ticker.stop();
        }
      },
    });
  } catch (error) {
    if (!own.signal.aborted) store().setError(error instanceof LaneRefusal ? error.message : failPrefix + errorText(error));
  } finally {
    if (store().error === MAC_STILL_FINISHING_TEXT) store().setError(null);
    store().setIsGenerating(false);
    progress(0, "");
    if (controller === own) controller = null;
    if (evicted) void deps.restoreChatBackendsAfterRender(evicted ?? emptyEvicted()).catch(() => undefined);
  }
}

/** Base64 data of a data: or blob: address. */
export async function base64Of(url: string): Promise<string> {
  const comma = url.indexOf(",");
  if (url.startsWith("data:") && /;base64$/i.test(url.slice(0, comma))) return url.slice(comma + 1);
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** A path the Mac engines can read: images made on the cloud lane are staged first. */
export async function stagedPath(image: SourceImage | { filename: string; url: string }): Promise<string> {
  if (image.filename) return image.filename;
  return stageStartImage(await base64Of(image.url));
}

export function newItemId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/** Whole seconds since `started`, followed by "s". */
export function renderTime(started: number): string {
  return Math.floor((renderDeps().now() - started) / 1000) + "s";
}

export function addItem(item: Omit<GalleryItem, "id" | "createdAt" | "builderUsed">): void {
  store().addToGallery({ ...item, id: newItemId(), createdAt: renderDeps().now(), builderUsed: "dynamic" } as GalleryItem);
}

/** A finished engine file as a session address; a failing read is logged and answers nothing. */
export async function sessionUrl(path: string, type: string): Promise<string | undefined> {
  try {
    const bytes = Uint8Array.from(atob(await readMediaFile(path)), (c) => c.charCodeAt(0));
    return URL.createObjectURL(new Blob([bytes], { type }));
  } catch (error) {
    console.warn("[create] the finished file could not be read", error);
    return undefined;
  }
}

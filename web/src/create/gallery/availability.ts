// Whether a gallery item's file can still be shown. Called when its media
// fails to load: a cloud result's address is fetched again (at most every 50
// minutes), a Mac file is read from disk once a session, and for a ComfyUI
// file ComfyUI is asked whether it runs. While any item waits for ComfyUI, a
// 10 s poll brings them back as soon as it answers.
import { backendCall } from "../../bridge/backend";
import { checkComfyConnection } from "../../comfy/catalogue";
import { jobResultState, type JobResultState } from "../../cloud/jobs";
import { useCreateStore, type GalleryItem } from "../create_store";
import { mimeForName } from "./media_url";

export const CLOUD_RECHECK_MS = 50 * 60_000;
export const COMFY_POLL_MS = 10_000;

export interface AvailabilityDeps {
  jobResultState(jobId: string): Promise<JobResultState>;
  readMediaFile(path: string): Promise<string>;
  checkComfyConnection(): Promise<boolean>;
  now(): number;
}

export const DEFAULT_AVAILABILITY_DEPS: AvailabilityDeps = {
  jobResultState,
  readMediaFile: (path) => backendCall("read_media_file", { path }),
  checkComfyConnection,
  now: Date.now,
};

const cloudTried = new Map<string, number>();
const macRead = new Set<string>();
let poll: ReturnType<typeof setInterval> | null = null;

const store = () => useCreateStore.getState();

export function resetAvailabilityForTests(): void {
  cloudTried.clear();
  macRead.clear();
  if (poll) clearInterval(poll);
  poll = null;
}

export function base64ToBlob(base64: string, type: string): Blob {
  const binary = atob(base64.replace(/^data:[^,]*,/, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}

function anyOffline(): boolean {
  return store().gallery.some((item) => item.unavailable && item.unavailableReason === "offline");
}

function startPoll(deps: AvailabilityDeps): void {
  if (poll) return;
  poll = setInterval(() => {
    if (!anyOffline()) {
      stopPoll();
      return;
    }
    void deps.checkComfyConnection().then((up) => {
      if (!up) return;
      // The store clears the offline marks and bumps their reload keys.
      store().setComfyRunning(true);
      if (!anyOffline()) stopPoll();
    });
  }, COMFY_POLL_MS);
}

function stopPoll(): void {
  if (poll) clearInterval(poll);
  poll = null;
}

export function isComfyPollRunning(): boolean {
  return poll !== null;
}

export async function checkAvailability(item: GalleryItem, deps: AvailabilityDeps = DEFAULT_AVAILABILITY_DEPS): Promise<void> {
  if (item.jobId) {
    const tried = cloudTried.get(item.id);
    if (tried !== undefined && deps.now() - tried < CLOUD_RECHECK_MS) return;
    cloudTried.set(item.id, deps.now());
    const answer = await deps.jobResultState(item.jobId).catch((): JobResultState => ({ state: "retry" }));
    if (answer.state === "ok") store().updateGalleryItem(item.id, { remoteUrl: answer.url, unavailable: false, unavailableReason: undefined });
    else if (answer.state === "gone") store().updateGalleryItem(item.id, { unavailable: true, unavailableReason: "gone" });
    else cloudTried.delete(item.id);
    return;
  }
  if (item.localPath) {
    if (macRead.has(item.id)) return;
    macRead.add(item.id);
    try {
      const data = await deps.readMediaFile(item.localPath);
      const url = URL.createObjectURL(base64ToBlob(data, mimeForName(item.localPath)));
      store().updateGalleryItem(item.id, { dataUrl: url, unavailable: false, unavailableReason: undefined });
    } catch {
      store().updateGalleryItem(item.id, { unavailable: true, unavailableReason: "gone" });
    }
    return;
  }
  if (!item.filename || item.unavailable) return;
  if (await deps.checkComfyConnection()) {
    store().updateGalleryItem(item.id, { unavailable: true, unavailableReason: "gone" });
    return;
  }
  store().updateGalleryItem(item.id, { unavailable: true, unavailableReason: "offline" });
  store().setComfyRunning(false);
  startPoll(deps);
}

/** The media loaded: the item is there, and its size is what the picture says. */
export function markAvailable(item: GalleryItem, natural?: { width: number; height: number }): void {
  const patch: Partial<GalleryItem> = {};
  if (item.unavailable) Object.assign(patch, { unavailable: false, unavailableReason: undefined });
  if (natural && natural.width > 0 && natural.height > 0 && (natural.width !== item.width || natural.height !== item.height)) {
    Object.assign(patch, { width: natural.width, height: natural.height });
  }
  if (Object.keys(patch).length) store().updateGalleryItem(item.id, patch);
}

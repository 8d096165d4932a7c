// The gallery as data: adding, merging cloud results, folders and the
// prompt history. Pure functions over lists; the store applies them.
import { CLAMPS } from "./clamps";
import { FOLDER_LIMIT, GALLERY_LIMIT, PROMPT_HISTORY_LIMIT } from "./fields";
import type { GalleryFolder, GalleryItem } from "./types";

/** The item first, replacing an older item with the same id, at most 200. */
export function withItem(gallery: readonly GalleryItem[], item: GalleryItem, openFolder: string | null, folders: readonly GalleryFolder[]): GalleryItem[] {
  const placed = !item.folderId && openFolder && folders.some((f) => f.id === openFolder) ? { ...item, folderId: openFolder } : item;
  return [placed, ...gallery.filter((g) => g.id !== item.id)].slice(0, GALLERY_LIMIT);
}

function mergeKey(item: GalleryItem): string {
  return item.jobId ? `job:${item.jobId}` : `id:${item.id}`;
}

function blank(value: unknown): boolean {
  return typeof value !== "string" || value.trim() === "";
}

/** Cloud results merged in by job id (else id): known items keep their own fields but take the fresh address. */
export function mergeGallery(gallery: readonly GalleryItem[], items: readonly GalleryItem[]): GalleryItem[] {
  const index = new Map<string, number>();
  const merged = gallery.map((item, i) => {
    index.set(mergeKey(item), i);
    return item;
  });
  for (const item of items) {
    const at = index.get(mergeKey(item));
    if (at === undefined) {
      index.set(mergeKey(item), merged.length);
      merged.push(item);
      continue;
    }
    const old = merged[at];
    const next: GalleryItem = { ...old, remoteUrl: item.remoteUrl, attestation: item.attestation };
    if (blank(old.prompt) && item.prompt !== undefined) next.prompt = item.prompt;
    if (blank(old.label) && item.label !== undefined) next.label = item.label;
    merged[at] = next;
  }
  return merged.sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0)).slice(0, GALLERY_LIMIT);
}

const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => ID_CHARS[b % 36]).join("");
}

export function newFolderId(taken: readonly GalleryFolder[], now = Date.now()): string {
  for (;;) {
    const id = `f-${now.toString(36)}-${randomBase36(6)}`;
    if (!taken.some((f) => f.id === id)) return id;
  }
}

/** The stored folder list made sound: unique non-empty ids, names that survive cleaning, at most 50. */
export function cleanFolders(stored: unknown): GalleryFolder[] {
  if (!Array.isArray(stored)) return [];
  const seen = new Set<string>();
  const folders: GalleryFolder[] = [];
  for (const entry of stored) {
    if (folders.length >= FOLDER_LIMIT) break;
    if (!entry || typeof entry !== "object") continue;
    const { id, name } = entry as { id?: unknown; name?: unknown };
    if (typeof id !== "string" || !id || seen.has(id) || typeof name !== "string") continue;
    const clean = CLAMPS.folderName(name);
    if (!clean) continue;
    seen.add(id);
    folders.push({ id, name: clean });
  }
  return folders;
}

/** The items of a folder; null shows every item. */
export function folderItems(gallery: readonly GalleryItem[], folderId: string | null): GalleryItem[] {
  return folderId === null ? [...gallery] : gallery.filter((item) => item.folderId === folderId);
}

export function folderCounts(gallery: readonly GalleryItem[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const item of gallery) if (item.folderId) counts[item.folderId] = (counts[item.folderId] ?? 0) + 1;
  return counts;
}

export function withPrompt(history: readonly string[], text: string): string[] {
  return [text, ...history.filter((entry) => entry !== text)].slice(0, PROMPT_HISTORY_LIMIT);
}

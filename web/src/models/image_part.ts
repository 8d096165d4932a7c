// A vision model's image part (its multimodal projector): the file name it
// takes beside the model, where it can be downloaded from, and the offer
// texts. The source comes from the model tables first, then from a search
// of the Hugging Face repository the model was downloaded from.
import { useDownloadStore } from "../downloads/download_store";
import { parseHfFileAddress } from "./hf_address";
import { ONBOARDING_MODELS, VISION_PROJECTORS, findProjector, projectorSizeGb, type OnboardingModel, type ProjectorRow } from "./onboarding_models";

export interface ImagePartSource {
  url: string;
  sizeBytes: number;
  sha256: string;
}

export const GIB = 1073741824;
export const IMAGE_PART_HINT = "This model can take images, but its image part is not installed.";
export const IMAGE_PART_CLICK_HINT = " One click downloads it next to the model.";

// "Qwen3.5-9B.Q4_K_M.gguf" → "Qwen3.5-9B.Q4_K_M.mmproj.gguf".
export function imagePartFileName(modelFile: string): string {
  return `${modelFile.replace(/\.gguf$/i, "")}.mmproj.gguf`;
}

export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

// The image part a model-table entry names, when it carries an address.
export function catalogueImagePart(fileName: string, models: readonly OnboardingModel[] = ONBOARDING_MODELS): ImagePartSource | null {
  const wanted = fileName.toLowerCase();
  const entry = models.find((m) => m.file.toLowerCase() === wanted);
  const part = entry?.projector;
  if (!part?.url) return null;
  return { url: part.url, sizeBytes: part.bytes, sha256: part.sha256 };
}

// "Qwen3.5-9B-abliterated.Q4_K_M.gguf" → "qwen3.5-9b-abliterated"; the
// family a projector must share.
export function modelFamily(fileName: string): string {
  return fileName
    .replace(/\.gguf$/i, "")
    .replace(/-\d{4,5}-of-\d{4,5}$/i, "")
    .replace(/[-_.](?:ud-)?(?:i?q\d[a-z0-9_]*|bf16|f16|f32)$/i, "")
    .toLowerCase();
}

interface TreeEntry {
  type?: string;
  path?: string;
  size?: number;
  lfs?: { oid?: string; size?: number };
}

function projectorStem(path: string): string {
  return fileNameOf(path)
    .replace(/\.gguf$/i, "")
    .replace(/^mmproj[-_.]?/i, "")
    .replace(/[-_.]?mmproj$/i, "")
    .replace(/[-_.](?:bf16|f16|f32|q8_0)$/i, "")
    .toLowerCase();
}

// Picks the projector of the model's family from a repository's file tree:
// one whose name the model's name starts with (the longest), else, when the
// repository holds only one, that one.
export function pickProjector(entries: readonly TreeEntry[], modelFile: string): TreeEntry | null {
  const family = modelFamily(fileNameOf(modelFile));
  const projectors = entries.filter((e) => e.type !== "directory" && typeof e.path === "string" && /mmproj/i.test(fileNameOf(e.path)) && /\.gguf$/i.test(e.path));
  const matching = projectors
    .filter((e) => {
      const stem = projectorStem(e.path!);
      return stem.length > 0 && family.startsWith(stem);
    })
    .sort((a, b) => projectorStem(b.path!).length - projectorStem(a.path!).length || preferF16(a) - preferF16(b));
  if (matching.length > 0) return matching[0];
  return projectors.length === 1 ? projectors[0] : null;
}

const preferF16 = (e: TreeEntry) => (/f16/i.test(e.path ?? "") ? 0 : 1);

export type HubFetch = (url: string) => Promise<Response>;

// Searches the repository's file tree; nothing on any failure.
export async function searchHubImagePart(
  owner: string,
  repo: string,
  revision: string,
  modelFile: string,
  hubFetch: HubFetch = (url) => fetch(url),
): Promise<ImagePartSource | null> {
  try {
    const base = "https://huggingface.co";
    const id = `${encodeURIComponent(owner)}/${encodeURIComponent(repo)}`;
    const response = await hubFetch(`${base}/api/models/${id}/tree/${encodeURIComponent(revision)}?recursive=true`);
    if (!response.ok) return null;
    const listing: unknown = await response.json();
    if (!Array.isArray(listing)) return null;
    const hit = pickProjector(listing as TreeEntry[], modelFile);
    if (!hit?.path) return null;
    const path = hit.path.split("/").map(encodeURIComponent).join("/");
    return { url: `${base}/${id}/resolve/${encodeURIComponent(revision)}/${path}`, sizeBytes: hit.lfs?.size ?? hit.size ?? 0, sha256: hit.lfs?.oid ?? "" };
  } catch {
    return null;
  }
}

export interface ImagePartLookup {
  models?: readonly OnboardingModel[];
  projectors?: readonly ProjectorRow[];
  // The address the file was downloaded from.
  downloadedFrom?: (fileName: string) => string | undefined;
  hubFetch?: HubFetch;
}

const cache = new Map<string, ImagePartSource | null>();
const pending = new Map<string, Promise<ImagePartSource | null>>();

function downloadedFromStore(fileName: string): string | undefined {
  return useDownloadStore.getState().downloadMeta[fileName]?.url;
}

async function lookUp(fileName: string, deps: ImagePartLookup): Promise<ImagePartSource | null> {
  const address = (deps.downloadedFrom ?? downloadedFromStore)(fileName);
  const hub = address ? parseHfFileAddress(address) : null;
  if (!hub) return null;
  const known = findProjector(`${hub.user}/${hub.repo}`, undefined, deps.projectors ?? VISION_PROJECTORS);
  if (known?.url) return { url: known.url, sizeBytes: known.bytes, sha256: known.sha256 };
  return searchHubImagePart(hub.user, hub.repo, hub.revision, fileName, deps.hubFetch);
}

// The catalogue entry first, then the hub; the hub's answer is cached per
// file with one look-up in flight.
export function findImagePartSource(fileName: string, deps: ImagePartLookup = {}): Promise<ImagePartSource | null> {
  const direct = catalogueImagePart(fileName, deps.models);
  if (direct) return Promise.resolve(direct);
  const key = fileName.toLowerCase();
  if (cache.has(key)) return Promise.resolve(cache.get(key) ?? null);
  const running = pending.get(key);
  if (running) return running;
  const lookup = lookUp(fileName, deps)
    .catch(() => null)
    .then((source) => {
      cache.set(key, source);
      pending.delete(key);
      return source;
    });
  pending.set(key, lookup);
  return lookup;
}

export function cachedImagePartSource(fileName: string): ImagePartSource | null | undefined {
  const direct = catalogueImagePart(fileName);
  if (direct) return direct;
  return cache.get(fileName.toLowerCase());
}

export function resetImagePartCacheForTests(): void {
  cache.clear();
  pending.clear();
}

// Offer when no image part is present and a source is known.
export function shouldOfferImagePart(imagePartPresent: boolean, source: ImagePartSource | null | undefined): boolean {
  return !imagePartPresent && Boolean(source?.url);
}

export function imagePartButtonText(source: ImagePartSource | null | undefined): string {
  const bytes = source?.sizeBytes ?? 0;
  if (bytes <= 0) return "Add image input";
  return `Add image input (${projectorSizeGb(bytes)} GB)`;
}

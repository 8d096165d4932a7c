// The cloud's media catalogue as this page keeps it ("re-durer-catalog"):
// the built-in default list until the first successful fetch, then the
// cloud's own list until the next one. A failed fetch changes nothing.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../../stores/quota_storage";
import { cloudFetch, readCloudJson } from "../cloud_fetch";
import { DEFAULT_CLOUD_MODELS } from "./default_models";
import type { CloudModel, OperationPrices } from "./types";

export const CLOUD_CATALOG_KEY = "re-durer-catalog";
export const CATALOG_PATH = "/api/jobs/catalog?v=2";

interface PersistedCatalog {
  fetchedAt: number | null;
  models: CloudModel[];
  ops: OperationPrices | null;
  voice: Record<string, unknown> | null;
  mediaLive: boolean;
}

export interface CatalogAnswer {
  models: CloudModel[];
  ops?: OperationPrices | null;
  voice?: Record<string, unknown> | null;
  media_live?: boolean;
}

export interface CloudCatalogState extends PersistedCatalog {
  setCatalog: (catalog: CatalogAnswer) => void;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);

/** One model row of the cloud's answer, or nothing when it lacks the fields every reader needs. */
function readModel(value: unknown): CloudModel | null {
  if (!isRecord(value) || typeof value.id !== "string" || !value.id) return null;
  if (value.kind !== "image" && value.kind !== "video" && value.kind !== "audio") return null;
  const native = typeof value.native_label === "string" && value.native_label.trim() ? value.native_label : null;
  const label = native ?? (typeof value.label === "string" && value.label ? value.label : value.id);
  return { ...(value as CloudModel), label };
}

/** The catalogue in a cloud answer, or nothing when the answer is not one. */
export function readCatalogAnswer(body: unknown): CatalogAnswer | null {
  if (!isRecord(body) || !Array.isArray(body.models)) return null;
  const models = body.models.map(readModel).filter((m): m is CloudModel => m !== null);
  if (!models.length) return null;
  return {
    models,
    ops: isRecord(body.ops) ? (body.ops as OperationPrices) : null,
    voice: isRecord(body.voice) ? body.voice : null,
    media_live: body.media_live !== false,
  };
}

const INITIAL: PersistedCatalog = {
  fetchedAt: null,
  models: [...DEFAULT_CLOUD_MODELS],
  ops: null,
  voice: null,
  mediaLive: true,
};

export const useCloudCatalogStore = create<CloudCatalogState>()(
  persist(
    (set) => ({
      ...INITIAL,
      setCatalog: (catalog) =>
        set({
          fetchedAt: Date.now(),
          models: catalog.models,
          ops: catalog.ops ?? null,
          voice: catalog.voice ?? null,
          mediaLive: catalog.media_live !== false,
        }),
    }),
    {
      name: CLOUD_CATALOG_KEY,
      storage: quotaStorage<PersistedCatalog>(),
      partialize: ({ fetchedAt, models, ops, voice, mediaLive }): PersistedCatalog => ({ fetchedAt, models, ops, voice, mediaLive }),
      merge: (persisted, current) => {
        const p = (persisted ?? {}) as Partial<PersistedCatalog>;
        const stored = Array.isArray(p.models) ? p.models.map(readModel).filter((m): m is CloudModel => m !== null) : [];
        if (!stored.length) return current;
        return {
          ...current,
          fetchedAt: typeof p.fetchedAt === "number" ? p.fetchedAt : null,
          models: stored,
          ops: isRecord(p.ops) ? p.ops : null,
          voice: isRecord(p.voice) ? p.voice : null,
          mediaLive: p.mediaLive !== false,
        };
      },
    },
  ),
);

/** Fetches the cloud's catalogue; any failure keeps the stored one. */
export async function refreshCatalog(signal?: AbortSignal): Promise<boolean> {
  try {
    const body = await readCloudJson(await cloudFetch(CATALOG_PATH, { method: "GET", ...(signal ? { signal } : {}) }));
    const catalog = readCatalogAnswer(body);
    if (!catalog) return false;
    useCloudCatalogStore.getState().setCatalog(catalog);
    return true;
  } catch {
    return false;
  }
}

export function resetCloudCatalogForTests(): void {
  useCloudCatalogStore.setState({ ...INITIAL, models: [...DEFAULT_CLOUD_MODELS] });
}

export function catalogModels(): CloudModel[] {
  return useCloudCatalogStore.getState().models;
}

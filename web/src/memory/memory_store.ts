// The memory store ("velto-ai-memory", version 3, ordered storage over the
// database storage): the active collection of remembered facts, the local
// collection while an account collection is active, the account
// collections, the sync bookkeeping of memory synchronisation and the
// settings. Selection, import and export live in their own modules; this
// file holds the state and the writes.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { logger } from "../bridge/logger";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { isRecord } from "../stores/json_guards";
import { noteMemoryState } from "./changes";
import { dropVector, embedMemory, ensureMemoryEmbeddings, type EmbedView } from "./embedding";
import {
  descriptionFrom,
  isNonBlankText,
  isValidCollection,
  migrateVersionOneEntries,
  newMemoryId,
  normalizeEntries,
  normalizeSettings,
  titleFrom,
  typeForCategory,
} from "./entries";
import { MEMORY_KEY, MEMORY_STORE_VERSION, memoryPersistStorage } from "./memory_storage";
import { importJson, exportJson, type JsonImportCounts } from "./json_io";
import { exportMarkdown, importMarkdown, type ImportCounts } from "./markdown_io";
import { keywordSelect } from "./selection";
import { memoryVectors } from "./vector_db";
import {
  DEFAULT_MEMORY_SETTINGS,
  DESCRIPTION_LIMIT,
  isOutOfDate,
  TITLE_LIMIT,
  type MemoryEntry,
  type MemorySettings,
  type MemoryType,
} from "./types";

export const COLLECTION_REFUSED_TEXT = "Could not open this memory collection";

export type NewMemory = Partial<Omit<MemoryEntry, "id" | "createdAt" | "updatedAt">> & Pick<MemoryEntry, "content">;
export type MemoryPatch = Partial<Omit<MemoryEntry, "id" | "createdAt">>;

export interface WriteDecision {
  action: string;
  targetId?: string;
  mergedContent?: string;
}

export interface MemoryData {
  entries: MemoryEntry[];
  localEntries: MemoryEntry[];
  accountCollections: Record<string, MemoryEntry[]>;
  memorySyncBaselines: Record<string, unknown>;
  memorySyncPending: Record<string, unknown>;
  activeMemoryOwner: string | null;
  memoryCollectionRevision: number;
  settings: MemorySettings;
  lastSynced: number | null;
}

export type PersistedMemory = Pick<
  MemoryData,
  "entries" | "accountCollections" | "memorySyncBaselines" | "memorySyncPending" | "settings" | "lastSynced"
>;

export interface MemoryActions {
  addMemory: (entry: NewMemory) => string;
  updateMemory: (id: string, patch: MemoryPatch) => boolean;
  confirmMemory: (id: string) => boolean;
  removeMemory: (id: string) => void;
  clearAll: () => void;
  searchMemories: (query: string, options?: { type?: MemoryType; limit?: number }) => MemoryEntry[];
  applyWriteDecision: (decision: WriteDecision, context?: { newId?: string }) => boolean;
  ensureMemoryEmbeddings: () => Promise<number>;
  updateMemorySettings: (patch: Partial<MemorySettings>) => void;
  addEntry: (category: string, content: string, source?: string) => string;
  selectMemoryCollection: (owner: string | null) => boolean;
  exportAsMarkdown: () => string;
  importFromMarkdown: (text: string) => ImportCounts;
  exportAsJSON: () => string;
  importFromJSON: (text: string) => JsonImportCounts;
}

export type MemoryState = MemoryData & MemoryActions;

function sameScope(a: string | undefined, b: string | undefined): boolean {
  return (a ?? null) === (b ?? null);
}

export function isEqualMemory(a: Pick<MemoryEntry, "content" | "type" | "scope" | "sensitive">, b: MemoryEntry): boolean {
  return (
    b.content.trim() === a.content.trim() &&
    b.type === a.type &&
    sameScope(a.scope, b.scope) &&
    (a.sensitive === true) === (b.sensitive === true) &&
    !isOutOfDate(b)
  );
}

function blankScope(scope: unknown): boolean {
  return scope !== undefined && !isNonBlankText(scope);
}

const embedView: EmbedView = {
  entries: () => useMemoryStore.getState().entries,
  revision: () => useMemoryStore.getState().memoryCollectionRevision,
};

function embedLater(id: string): void {
  void embedMemory(embedView, id);
}

function migrate(persisted: unknown, version: number): PersistedMemory {
  const state = isRecord(persisted) ? persisted : {};
  const now = Date.now();
  const collections: Record<string, MemoryEntry[]> = {};
  if (isRecord(state.accountCollections)) {
    for (const [owner, list] of Object.entries(state.accountCollections)) collections[owner] = normalizeEntries(list, now);
  }
  const entries = version < 2 ? migrateVersionOneEntries(state.entries, now) : normalizeEntries(state.entries, now);
  return {
    entries,
    accountCollections: collections,
    memorySyncBaselines: isRecord(state.memorySyncBaselines) ? state.memorySyncBaselines : {},
    memorySyncPending: isRecord(state.memorySyncPending) ? state.memorySyncPending : {},
    settings: version < 2 ? { ...DEFAULT_MEMORY_SETTINGS } : normalizeSettings(state.settings),
    lastSynced: typeof state.lastSynced === "number" ? state.lastSynced : null,
  };
}

export const useMemoryStore = create<MemoryState>()(
  persist(
    (set, get) => {
      const hydrated = () => useMemoryStore.persist?.hasHydrated?.() ?? false;
      const setEntries = (entries: MemoryEntry[]) => set({ entries });

      return {
        entries: [],
        localEntries: [],
        accountCollections: {},
        memorySyncBaselines: {},
        memorySyncPending: {},
        activeMemoryOwner: null,
        memoryCollectionRevision: 0,
        settings: { ...DEFAULT_MEMORY_SETTINGS },
        lastSynced: null,

        addMemory: (input) => {
          if (!hydrated()) return "";
          if (typeof input.content !== "string" || !input.content.trim() || blankScope(input.scope)) return "";
          const type = input.type ?? "user";
          if (get().entries.some((entry) => isEqualMemory({ ...input, type }, entry))) return "";
          const now = Date.now();
          const entry: MemoryEntry = {
            ...input,
            id: newMemoryId(),
            type,
            title: isNonBlankText(input.title) ? input.title.slice(0, TITLE_LIMIT) : titleFrom(input.content),
            description: isNonBlankText(input.description) ? input.description.slice(0, DESCRIPTION_LIMIT) : descriptionFrom(input.content),
            content: input.content,
            tags: Array.isArray(input.tags) ? input.tags.filter((tag) => typeof tag === "string") : [],
            source: typeof input.source === "string" ? input.source : "",
            createdAt: now,
            updatedAt: now,
          };
          setEntries([entry, ...get().entries]);
          embedLater(entry.id);
          return entry.id;
        },

        updateMemory: (id, patch) => {
          if (!hydrated() || ("scope" in patch && blankScope(patch.scope))) return false;
          const entry = get().entries.find((candidate) => candidate.id === id);
          if (!entry) return false;
          const next: MemoryEntry = { ...entry, ...patch, id: entry.id, createdAt: entry.createdAt };
          for (const key of Object.keys(next) as Array<keyof MemoryEntry>) if (next[key] === undefined) delete next[key];
          const changedKeys = (Object.keys(patch) as Array<keyof MemoryEntry>).filter(
            (key) => key !== "updatedAt" && key !== "confirmedAt" && JSON.stringify(entry[key]) !== JSON.stringify(next[key]),
          );
          if (changedKeys.some((key) => key !== "sensitive")) delete next.confirmedAt;
          if (!("updatedAt" in patch)) next.updatedAt = Date.now();
          setEntries(get().entries.map((candidate) => (candidate.id === id ? next : candidate)));
          if (next.sensitive === true && entry.sensitive !== true) void dropVector(id);
          else if (next.title !== entry.title || next.content !== entry.content) embedLater(id);
          return true;
        },

        confirmMemory: (id) => {
          const entry = get().entries.find((candidate) => candidate.id === id);
          if (!hydrated() || !entry || isOutOfDate(entry)) return false;
          const now = Date.now();
          setEntries(get().entries.map((candidate) => (candidate.id === id ? { ...candidate, confirmedAt: now, updatedAt: now } : candidate)));
          return true;
        },

        removeMemory: (id) => {
          if (!hydrated()) return;
          setEntries(get().entries.filter((entry) => entry.id !== id));
          void dropVector(id);
        },

        clearAll: () => {
          if (!hydrated()) return;
          setEntries([]);
          void memoryVectors.clearAll().catch(() => {});
        },

        searchMemories: (query, options = {}) => {
          const pool = get().entries.filter((entry) => !options.type || entry.type === options.type);
          return keywordSelect(pool, query, options.limit ?? 10);
        },

        applyWriteDecision: (decision, context = {}) => {
          if (!hydrated() || decision.action === "NOOP" || decision.action === "ADD") return false;
          const entries = get().entries;
          const target = entries.find((entry) => entry.id === decision.targetId);
          if (!target || target.sensitive === true) return false;
          const merged = typeof decision.mergedContent === "string" ? decision.mergedContent.trim() : "";
          if (!merged) return false;
          const newId = context.newId && context.newId !== target.id ? context.newId : undefined;
          const fresh = newId ? entries.find((entry) => entry.id === newId) : undefined;
          if (fresh && !sameScope(fresh.scope, target.scope)) return false;
          const now = Date.now();
          setEntries(
            entries.map((entry) => {
              if (entry.id === target.id) {
                const next: MemoryEntry = { ...entry, content: merged, description: descriptionFrom(merged), updatedAt: now, validFrom: now, stale: false };
                delete next.confirmedAt;
                delete next.supersededBy;
                return next;
              }
              if (fresh && entry.id === fresh.id) return { ...entry, stale: true, supersededBy: target.id };
              return entry;
            }),
          );
          embedLater(target.id);
          if (fresh) void dropVector(fresh.id);
          return true;
        },

        ensureMemoryEmbeddings: () => ensureMemoryEmbeddings(embedView),

        updateMemorySettings: (patch) => set({ settings: normalizeSettings({ ...get().settings, ...patch }) }),

        addEntry: (category, content, source) => {
          const origin = isNonBlankText(source) ? source : "agent";
          return get().addMemory({ type: typeForCategory(category), content, tags: [origin], source: origin });
        },

        exportAsMarkdown: () => exportMarkdown(get().entries),

        importFromMarkdown: (text) => {
          if (!hydrated()) return { added: 0, updated: 0, alreadyPresent: 0 };
          const result = importMarkdown(text, get().entries);
          if (result.added.length > 0) {
            setEntries(result.entries);
            for (const entry of result.added) embedLater(entry.id);
          }
          return result.counts;
        },

        exportAsJSON: () => exportJson(get().entries, get().settings),

        importFromJSON: (text) => {
          if (!hydrated()) return { added: 0, updated: 0, alreadyPresent: 0, noLongerSensitive: 0 };
          const result = importJson(text, get().entries);
          const { added, updated } = result.counts;
          if (added + updated > 0) {
            setEntries(result.entries);
            for (const id of result.unembed) void dropVector(id);
            for (const id of result.embed) embedLater(id);
          }
          return result.counts;
        },

        selectMemoryCollection: (owner) => {
          if (!hydrated()) return false;
          const state = get();
          if (owner !== null && useCloudAccountStore.getState().user?.id !== owner) return false;
          if (owner === state.activeMemoryOwner) return true;
          // Put the current entries back into their slot.
          let localEntries = state.localEntries;
          const accountCollections = { ...state.accountCollections };
          if (state.activeMemoryOwner === null) localEntries = state.entries;
          else accountCollections[state.activeMemoryOwner] = state.entries;
          const incoming: unknown = owner === null ? localEntries : (accountCollections[owner] ?? []);
          if (!isValidCollection(incoming)) {
            logger.error(COLLECTION_REFUSED_TEXT, { owner });
            return false;
          }
          set({
            entries: incoming,
            localEntries: owner === null ? [] : localEntries,
            accountCollections,
            activeMemoryOwner: owner,
            memoryCollectionRevision: state.memoryCollectionRevision + 1,
          });
          return true;
        },
      };
    },
    {
      name: MEMORY_KEY,
      version: MEMORY_STORE_VERSION,
      storage: memoryPersistStorage<PersistedMemory>(),
      // The local collection is what "entries" holds on disk; an active
      // account collection is kept in its slot.
      partialize: (state): PersistedMemory => {
        const owner = state.activeMemoryOwner;
        return {
          entries: owner === null ? state.entries : state.localEntries,
          accountCollections: owner === null ? state.accountCollections : { ...state.accountCollections, [owner]: state.entries },
          memorySyncBaselines: state.memorySyncBaselines,
          memorySyncPending: state.memorySyncPending,
          settings: state.settings,
          lastSynced: state.lastSynced,
        };
      },
      migrate: (persisted, version) => migrate(persisted, version),
      merge: (persisted, current) => {
        const stored = migrate(persisted, MEMORY_STORE_VERSION);
        return {
          ...current,
          ...stored,
          localEntries: [],
          activeMemoryOwner: null,
          memoryCollectionRevision: current.memoryCollectionRevision + 1,
        };
      },
    },
  ),
);

// Notices for Remote Access, from the first change after hydration on.
useMemoryStore.subscribe((state, previous) => {
  if (!useMemoryStore.persist.hasHydrated()) return;
  noteMemoryState(previous, state);
});

// Any change of account status or user returns to the local collection.
useCloudAccountStore.subscribe((state, previous) => {
  if (state.status === previous.status && (state.user?.id ?? null) === (previous.user?.id ?? null)) return;
  if (useMemoryStore.getState().activeMemoryOwner === null) return;
  useMemoryStore.getState().selectMemoryCollection(null);
});

export function whenMemoryHydrated(): Promise<void> {
  if (useMemoryStore.persist.hasHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    const off = useMemoryStore.persist.onFinishHydration(() => {
      off();
      resolve();
    });
  });
}

// The workflow store ("workflow-store"): for now the CivitAI key and host
// used when downloading from CivitAI. The key is never written to web
// storage: it lives in the system credential store ("civitai-api-key") and
// in memory; when the credential store cannot take it, it lasts only for this
// run and the user is told once. An older envelope that still holds a key is
// rewritten without it, and the key moves to the credential store when the
// key is hydrated.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { secretDelete, secretGet, secretSet } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { noticeKeyInMemory } from "../providers/hooks";
import { quotaStorage } from "../stores/quota_storage";

export const WORKFLOW_STORE_KEY = "workflow-store";
export const CIVITAI_KEY_ACCOUNT = "civitai-api-key";
export const DEFAULT_CIVITAI_HOST = "civitai.com";

export interface PersistedWorkflowState {
  civitaiHost: string;
}

export interface WorkflowState extends PersistedWorkflowState {
  civitaiApiKey: string;
  /** True while the key is held only in memory, because the credential store did not take it. */
  civitaiKeyInMemory: boolean;
  /** Trims the key, holds it in memory and hands it to the credential store; settles once that was tried. */
  setCivitaiApiKey: (key: string) => Promise<void>;
  setCivitaiHost: (host: string) => void;
}

// "https://civitai.com/" → "civitai.com"; empty → the default host.
export function cleanCivitaiHost(host: unknown): string {
  const cleaned = String(host ?? "")
    .trim()
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
    .replace(/\/+$/, "");
  return cleaned || DEFAULT_CIVITAI_HOST;
}

// ---- the credential store ----------------------------------------------------------

// null: not known yet (before hydration); false: its first read failed.
let keyStoreAvailable: boolean | null = null;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function heldInMemory(): void {
  useWorkflowStore.setState({ civitaiKeyInMemory: true });
  noticeKeyInMemory();
}

async function writeKey(key: string): Promise<void> {
  if (!key) {
    useWorkflowStore.setState({ civitaiKeyInMemory: false });
    await secretDelete(CIVITAI_KEY_ACCOUNT).catch(() => {});
    return;
  }
  if (keyStoreAvailable === false) {
    heldInMemory();
    return;
  }
  try {
    await secretSet(CIVITAI_KEY_ACCOUNT, key);
    useWorkflowStore.setState({ civitaiKeyInMemory: false });
  } catch (error) {
    logger.warn("[workflow-store] the credential store did not take the CivitAI key", { error: errorText(error) });
    heldInMemory();
  }
}

// A key found in an older envelope, held until the store exists.
let strayedKey = "";

export const useWorkflowStore = create<WorkflowState>()(
  persist(
    (set) => ({
      civitaiApiKey: "",
      civitaiKeyInMemory: false,
      civitaiHost: DEFAULT_CIVITAI_HOST,
      setCivitaiApiKey: (key) => {
        const trimmed = String(key ?? "").trim();
        set({ civitaiApiKey: trimmed });
        return writeKey(trimmed);
      },
      setCivitaiHost: (host) => set({ civitaiHost: cleanCivitaiHost(host) }),
    }),
    {
      name: WORKFLOW_STORE_KEY,
      storage: quotaStorage<PersistedWorkflowState>(),
      partialize: (state): PersistedWorkflowState => ({ civitaiHost: state.civitaiHost }),
      // Envelopes of any version are read field by field below.
      migrate: (persisted) => persisted as PersistedWorkflowState,
      merge: (persisted, current) => {
        const stored = (persisted ?? {}) as Record<string, unknown>;
        const key = typeof stored.civitaiApiKey === "string" ? stored.civitaiApiKey.trim() : "";
        strayedKey = key;
        return {
          ...current,
          civitaiHost: typeof stored.civitaiHost === "string" ? cleanCivitaiHost(stored.civitaiHost) : current.civitaiHost,
          civitaiApiKey: current.civitaiApiKey || key,
        };
      },
      onRehydrateStorage: () => (state) => {
        if (!state || !strayedKey) return;
        strayedKey = "";
        // Hydration from web storage runs inside the store's creation: once
        // it exists, write the envelope again, now without the key.
        queueMicrotask(() => useWorkflowStore.setState({ civitaiHost: useWorkflowStore.getState().civitaiHost }));
      },
    },
  ),
);

// Reads the key from the credential store. A stored key replaces the one in
// memory; an empty account receives the key held in memory (from an older
// envelope). When the read fails the store counts as unavailable for this
// key, which then lasts only for this run.
export async function hydrateCivitaiApiKey(): Promise<void> {
  const held = useWorkflowStore.getState().civitaiApiKey;
  let stored: unknown;
  try {
    stored = await secretGet(CIVITAI_KEY_ACCOUNT);
  } catch (error) {
    keyStoreAvailable = false;
    if (held) {
      logger.warn("[workflow-store] no credential store for the CivitAI key", { error: errorText(error) });
      heldInMemory();
    }
    return;
  }
  keyStoreAvailable = true;
  if (typeof stored === "string" && stored) {
    useWorkflowStore.setState({ civitaiApiKey: stored, civitaiKeyInMemory: false });
    return;
  }
  if (held) await writeKey(held);
}

export function resetWorkflowStoreForTests(): void {
  keyStoreAvailable = null;
  strayedKey = "";
  useWorkflowStore.setState({ civitaiApiKey: "", civitaiKeyInMemory: false, civitaiHost: DEFAULT_CIVITAI_HOST });
}

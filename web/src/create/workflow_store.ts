// The workflow store ("workflow-store"): the ComfyUI workflows the user
// installed, which model or model type runs with which workflow, the user's
// tags for workflows and models, per-workflow parameter overrides, and the
// CivitAI key and host used when downloading from CivitAI. The key is never written to web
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
import {
  cleanTagName,
  EMPTY_WORKFLOW_DATA,
  getMatchingWorkflows,
  getTagsForModel,
  getTagsForWorkflow,
  getWorkflowForModel,
  readWorkflowData,
  withAssignment,
  withoutKey,
  withOverride,
  withoutTag,
  withoutWorkflow,
  withTags,
  workflowModelKey,
  type InstalledWorkflow,
  type WorkflowData,
  type WorkflowMode,
  type WorkflowTag,
} from "./workflow_rules";

export { workflowModelKey, type InstalledWorkflow, type WorkflowMode, type WorkflowTag } from "./workflow_rules";

export const WORKFLOW_STORE_KEY = "workflow-store";
export const CIVITAI_KEY_ACCOUNT = "civitai-api-key";
export const DEFAULT_CIVITAI_HOST = "civitai.com";

export interface PersistedWorkflowState extends WorkflowData {
  civitaiHost: string;
  managerNoticeSeen: boolean;
}

export interface WorkflowActions {
  setParamOverride: (workflowId: string, nodeId: string, input: string, value?: unknown) => void;
  resetParamOverrides: (workflowId: string) => void;
  setManagerNoticeSeen: () => void;
  installWorkflow: (record: InstalledWorkflow) => void;
  removeWorkflow: (id: string) => void;
  assignToModelType: (modelType: string, workflowId: string) => void;
  assignToModelName: (modelName: string, workflowId: string) => void;
  unassignModelType: (modelType: string) => void;
  unassignModelName: (modelName: string) => void;
  /** The id of the tag with this name (ignoring case), made when none exists; nothing for an empty name. */
  createTag: (name: string) => string | undefined;
  /** False when the name is empty or another tag has it. */
  renameTag: (id: string, name: string) => boolean;
  deleteTag: (id: string) => void;
  setWorkflowTags: (workflowId: string, tagIds: readonly string[]) => void;
  setModelTags: (model: string, mode: WorkflowMode, tagIds: readonly string[]) => void;
  getTagsForWorkflow: (workflowId: string) => WorkflowTag[];
  getTagsForModel: (model: string, mode: WorkflowMode) => WorkflowTag[];
  getMatchingWorkflows: (model: string, mode: WorkflowMode) => InstalledWorkflow[];
  getWorkflowForModel: (model: string, modelType: string) => InstalledWorkflow | undefined;
}

export interface WorkflowState extends PersistedWorkflowState, WorkflowActions {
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
    (set, get) => ({
      ...EMPTY_WORKFLOW_DATA,
      managerNoticeSeen: false,
      civitaiApiKey: "",
      civitaiKeyInMemory: false,
      civitaiHost: DEFAULT_CIVITAI_HOST,
      setParamOverride: (workflowId, nodeId, input, value) =>
        set((s) => ({ paramOverrides: withOverride(s.paramOverrides, workflowId, nodeId, input, value) })),
      resetParamOverrides: (workflowId) => set((s) => ({ paramOverrides: withoutKey(s.paramOverrides, workflowId) })),
      setManagerNoticeSeen: () => set({ managerNoticeSeen: true }),
      installWorkflow: (record) =>
        set((s) => ({ installedWorkflows: [record, ...s.installedWorkflows.filter((w) => w.id !== record.id)] })),
      removeWorkflow: (id) => set((s) => withoutWorkflow(s, id)),
      assignToModelType: (modelType, workflowId) =>
        set((s) => ({ modelTypeAssignments: withAssignment(s.modelTypeAssignments, modelType, workflowId) })),
      assignToModelName: (modelName, workflowId) =>
        set((s) => ({ modelNameAssignments: withAssignment(s.modelNameAssignments, modelName, workflowId) })),
      unassignModelType: (modelType) => set((s) => ({ modelTypeAssignments: withoutKey(s.modelTypeAssignments, modelType) })),
      unassignModelName: (modelName) => set((s) => ({ modelNameAssignments: withoutKey(s.modelNameAssignments, modelName) })),
      createTag: (name) => {
        const clean = cleanTagName(name);
        if (!clean) return undefined;
        const existing = get().tags.find((t) => t.name.toLowerCase() === clean.toLowerCase());
        if (existing) return existing.id;
        const tag: WorkflowTag = { id: newTagId(), name: clean, createdAt: Date.now() };
        set((s) => ({ tags: [...s.tags, tag] }));
        return tag.id;
      },
      renameTag: (id, name) => {
        const clean = cleanTagName(name);
        const tags = get().tags;
        if (!clean || !tags.some((t) => t.id === id)) return false;
        if (tags.some((t) => t.id !== id && t.name.toLowerCase() === clean.toLowerCase())) return false;
        set({ tags: tags.map((t) => (t.id === id ? { ...t, name: clean } : t)) });
        return true;
      },
      deleteTag: (id) => set((s) => withoutTag(s, id)),
      setWorkflowTags: (workflowId, tagIds) => set((s) => ({ workflowTags: withTags(s.workflowTags, s.tags, workflowId, tagIds) })),
      setModelTags: (model, mode, tagIds) =>
        set((s) => ({ modelTags: withTags(s.modelTags, s.tags, workflowModelKey(model, mode), tagIds) })),
      getTagsForWorkflow: (workflowId) => getTagsForWorkflow(get(), workflowId),
      getTagsForModel: (model, mode) => getTagsForModel(get(), model, mode),
      getMatchingWorkflows: (model, mode) => getMatchingWorkflows(get(), model, mode),
      getWorkflowForModel: (model, modelType) => getWorkflowForModel(get(), model, modelType),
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
      partialize: (state): PersistedWorkflowState => ({
        ...readWorkflowData(state),
        civitaiHost: state.civitaiHost,
        managerNoticeSeen: state.managerNoticeSeen,
      }),
      // Envelopes of any version are read field by field below.
      migrate: (persisted) => persisted as PersistedWorkflowState,
      merge: (persisted, current) => {
        const stored = (persisted ?? {}) as Record<string, unknown>;
        const key = typeof stored.civitaiApiKey === "string" ? stored.civitaiApiKey.trim() : "";
        strayedKey = key;
        return {
          ...current,
          ...readWorkflowData(stored),
          managerNoticeSeen: stored.managerNoticeSeen === true,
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

// Local mode, and the user has not dismissed the ComfyUI-Manager notice yet.
export function shouldShowManagerNotice(appMode: string, seen: boolean): boolean {
  return appMode === "local" && !seen;
}

function newTagId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `tag_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
}

export function resetWorkflowStoreForTests(): void {
  keyStoreAvailable = null;
  strayedKey = "";
  useWorkflowStore.setState({
    ...EMPTY_WORKFLOW_DATA,
    managerNoticeSeen: false,
    civitaiApiKey: "",
    civitaiKeyInMemory: false,
    civitaiHost: DEFAULT_CIVITAI_HOST,
  });
}

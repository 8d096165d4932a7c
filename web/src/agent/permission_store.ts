// Tool permission levels: the global level per category, overrides per
// conversation and per tool, and which categories each chat mode offers.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import { TOOL_CATEGORIES, type PermissionLevel, type ToolCategory } from "./types";

export const PERMISSIONS_KEY = "velto-ai-permissions";
export const PERMISSIONS_VERSION = 3;

export const DEFAULT_PERMISSIONS: Readonly<Record<ToolCategory, PermissionLevel>> = {
  filesystem: "confirm",
  terminal: "confirm",
  desktop: "confirm",
  web: "auto",
  system: "auto",
  image: "confirm",
  video: "confirm",
  workflow: "confirm",
};

export type ChatMode = "chat" | "edit" | "agent";

export const MODE_SCOPE_ALLOWED_CATEGORIES: Readonly<Record<ChatMode, readonly ToolCategory[]>> = {
  chat: ["web", "system"],
  edit: ["filesystem", "web", "system"],
  agent: TOOL_CATEGORIES,
};

/** Tool names no longer offered to the model whose overrides now belong to shell_execute. */
export const RETIRED_TOOL_NAMES: readonly string[] = [
  "git_status",
  "git_log",
  "git_diff",
  "git_commit",
  "git_push",
  "run_tests",
  "gh_pr_create",
  "project_init",
  "code_execute",
  "system_info",
  "process_list",
  "get_current_time",
  "shell_execute_background",
  "shell_task_status",
  "shell_task_kill",
  "shell_task_list",
];

const STRICTNESS: Record<PermissionLevel, number> = { auto: 0, confirm: 1, blocked: 2 };

export function stricterLevel(a: PermissionLevel, b: PermissionLevel): PermissionLevel {
  return STRICTNESS[b] > STRICTNESS[a] ? b : a;
}

export function isPermissionLevel(value: unknown): value is PermissionLevel {
  return value === "auto" || value === "confirm" || value === "blocked";
}

export function modeAllowsCategory(mode: ChatMode, category: ToolCategory): boolean {
  return (MODE_SCOPE_ALLOWED_CATEGORIES[mode] ?? MODE_SCOPE_ALLOWED_CATEGORIES.agent).includes(category);
}

export interface PermissionData {
  globalPermissions: Record<ToolCategory, PermissionLevel>;
  conversationOverrides: Record<string, Partial<Record<ToolCategory, PermissionLevel>>>;
  perToolOverrides: Record<string, PermissionLevel>;
  modeScope: ChatMode;
}

interface PermissionState extends PermissionData {
  getEffectivePermissions: (conversationId?: string) => Record<ToolCategory, PermissionLevel>;
  getEffectivePermissionForTool: (tool: string, category: ToolCategory, conversationId?: string) => PermissionLevel;
  setGlobalPermission: (category: ToolCategory, level: PermissionLevel) => void;
  setConversationOverride: (conversationId: string, category: ToolCategory, level: PermissionLevel) => void;
  clearConversationOverrides: (conversationId: string) => void;
  setToolOverride: (tool: string, level: PermissionLevel) => void;
  clearToolOverride: (tool: string) => void;
  setModeScope: (mode: ChatMode) => void;
  resetToDefaults: () => void;
}

function defaults(): PermissionData {
  return { globalPermissions: { ...DEFAULT_PERMISSIONS }, conversationOverrides: {}, perToolOverrides: {}, modeScope: "agent" };
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function levels<K extends string>(value: unknown, allowed?: readonly K[]): Partial<Record<K, PermissionLevel>> {
  const out: Partial<Record<K, PermissionLevel>> = {};
  for (const [key, level] of Object.entries(record(value))) {
    if (isPermissionLevel(level) && (!allowed || allowed.includes(key as K))) out[key as K] = level;
  }
  return out;
}

/** Brings a stored permission state of any version to the current shape. */
export function migratePermissionState(stored: unknown, version: number): PermissionData {
  const raw = record(stored);
  const base = defaults();
  const globalPermissions = { ...base.globalPermissions, ...levels(raw.globalPermissions, TOOL_CATEGORIES) };
  const perToolOverrides = levels<string>(raw.perToolOverrides) as Record<string, PermissionLevel>;
  const conversationOverrides: PermissionData["conversationOverrides"] = {};
  for (const [id, overrides] of Object.entries(record(raw.conversationOverrides))) {
    conversationOverrides[id] = levels(overrides, TOOL_CATEGORIES);
  }
  if (version < 2 && globalPermissions.video === "blocked") globalPermissions.video = DEFAULT_PERMISSIONS.video;
  if (version < 3) {
    let strictest: PermissionLevel | undefined;
    for (const name of RETIRED_TOOL_NAMES) {
      const level = perToolOverrides[name];
      if (!level) continue;
      strictest = strictest ? stricterLevel(strictest, level) : level;
      delete perToolOverrides[name];
    }
    if (strictest) {
      const own = perToolOverrides.shell_execute;
      perToolOverrides.shell_execute = own ? stricterLevel(own, strictest) : strictest;
    }
  }
  const modeScope = raw.modeScope === "chat" || raw.modeScope === "edit" ? raw.modeScope : "agent";
  return { globalPermissions, conversationOverrides, perToolOverrides, modeScope };
}

export const usePermissionStore = create<PermissionState>()(
  persist(
    (set, get) => ({
      ...defaults(),
      getEffectivePermissions: (conversationId) => ({
        ...get().globalPermissions,
        ...(conversationId ? get().conversationOverrides[conversationId] : undefined),
      }),
      getEffectivePermissionForTool: (tool, category, conversationId) =>
        get().perToolOverrides[tool] ?? get().getEffectivePermissions(conversationId)[category],
      setGlobalPermission: (category, level) => set({ globalPermissions: { ...get().globalPermissions, [category]: level } }),
      setConversationOverride: (conversationId, category, level) =>
        set({
          conversationOverrides: {
            ...get().conversationOverrides,
            [conversationId]: { ...get().conversationOverrides[conversationId], [category]: level },
          },
        }),
      clearConversationOverrides: (conversationId) => {
        const next = { ...get().conversationOverrides };
        delete next[conversationId];
        set({ conversationOverrides: next });
      },
      setToolOverride: (tool, level) => set({ perToolOverrides: { ...get().perToolOverrides, [tool]: level } }),
      clearToolOverride: (tool) => {
        const next = { ...get().perToolOverrides };
        delete next[tool];
        set({ perToolOverrides: next });
      },
      setModeScope: (mode) => set({ modeScope: mode }),
      resetToDefaults: () => set(defaults()),
    }),
    {
      name: PERMISSIONS_KEY,
      version: PERMISSIONS_VERSION,
      storage: quotaStorage<PermissionData>(),
      partialize: (state): PermissionData => ({
        globalPermissions: state.globalPermissions,
        conversationOverrides: state.conversationOverrides,
        perToolOverrides: state.perToolOverrides,
        modeScope: state.modeScope,
      }),
      migrate: (stored, version) => migratePermissionState(stored, version) as never,
      merge: (persisted, current) => ({ ...current, ...migratePermissionState(persisted, PERMISSIONS_VERSION) }),
    },
  ),
);

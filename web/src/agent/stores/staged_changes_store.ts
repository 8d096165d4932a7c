// File changes the agent staged for the user's approval, per conversation.
// Written through the coalesced database writer, which flushes on page hide.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { createStagedChangesWriter, STAGED_CHANGES_KEY } from "../../stores/staged_changes_writer";

export const STAGED_CHANGE_MAX_AGE_MS = 1_209_600_000;

export interface StagedChange {
  id: string;
  path: string;
  resolvedPath?: string;
  newContent: string;
  stagedAt: number;
  [field: string]: unknown;
}

export interface NewStagedChange {
  path: string;
  resolvedPath?: string;
  newContent: string;
  [field: string]: unknown;
}

interface StagedData {
  byChat: Record<string, StagedChange[]>;
}

interface StagedState extends StagedData {
  stage: (conversationId: string, change: NewStagedChange) => string;
  remove: (conversationId: string, id: string) => void;
  clear: (conversationId: string) => void;
  list: (conversationId: string) => StagedChange[];
  get: (conversationId: string, id: string) => StagedChange | undefined;
  findByPath: (conversationId: string, path: string) => StagedChange | undefined;
}

/** A path as compared between changes: "\" read as "/", no leading "./" or trailing "/", drive and UNC paths lower-cased. */
export function stagedPathKey(path: string): string {
  let key = path.trim().replace(/\\/g, "/");
  while (key.startsWith("./")) key = key.slice(2);
  while (key.length > 1 && key.endsWith("/")) key = key.slice(0, -1);
  if (/^[A-Za-z]:/.test(key) || key.startsWith("//")) key = key.toLowerCase();
  return key;
}

function keysOf(change: { path: string; resolvedPath?: string }): string[] {
  const keys = [stagedPathKey(change.path)];
  if (typeof change.resolvedPath === "string" && change.resolvedPath) keys.push(stagedPathKey(change.resolvedPath));
  return keys;
}

function samePath(a: { path: string; resolvedPath?: string }, b: { path: string; resolvedPath?: string }): boolean {
  const other = keysOf(b);
  return keysOf(a).some((key) => other.includes(key));
}

let counter = 0;
function newId(): string {
  counter += 1;
  return `staged-${Date.now().toString(36)}-${counter}`;
}

/** Drops malformed changes and those older than 14 days; changes without a valid time stay. */
export function loadStagedChanges(stored: unknown, now = Date.now()): Record<string, StagedChange[]> {
  const byChat: Record<string, StagedChange[]> = {};
  const raw = stored && typeof stored === "object" ? (stored as Record<string, unknown>).byChat : undefined;
  if (!raw || typeof raw !== "object") return byChat;
  for (const [chatId, list] of Object.entries(raw as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    const kept = list.filter((entry): entry is StagedChange => {
      if (!entry || typeof entry !== "object") return false;
      const change = entry as Record<string, unknown>;
      if (typeof change.id !== "string" || typeof change.path !== "string" || typeof change.newContent !== "string") return false;
      const time = change.stagedAt;
      return !(typeof time === "number" && Number.isFinite(time) && now - time > STAGED_CHANGE_MAX_AGE_MS);
    });
    if (kept.length > 0) byChat[chatId] = kept;
  }
  return byChat;
}

export function stagedContentNote(change: Pick<StagedChange, "path" | "newContent">): string {
  return `${change.newContent}\n\n[staged: this is your own pending version of ${change.path}. It is queued for user approval and NOT on disk yet. Do not write the same content again.]`;
}

export function pendingListNote(changes: readonly Pick<StagedChange, "path">[]): string {
  if (changes.length === 0) return "";
  return `\n\n[staged, pending user approval (not on disk yet): ${changes.map((change) => change.path).join(", ")}. Use file_read to see their staged content.]`;
}

export const stagedChangesWriter = createStagedChangesWriter<StagedData>();

export const useStagedChangesStore = create<StagedState>()(
  persist(
    (set, get) => ({
      byChat: {},
      stage: (conversationId, change) => {
        const id = newId();
        const entry: StagedChange = { ...change, path: change.path, newContent: change.newContent, id, stagedAt: Date.now() };
        const others = (get().byChat[conversationId] ?? []).filter((existing) => !samePath(existing, entry));
        set({ byChat: { ...get().byChat, [conversationId]: [...others, entry] } });
        return id;
      },
      remove: (conversationId, id) => {
        const rest = (get().byChat[conversationId] ?? []).filter((change) => change.id !== id);
        const byChat = { ...get().byChat };
        if (rest.length > 0) byChat[conversationId] = rest;
        else delete byChat[conversationId];
        set({ byChat });
      },
      clear: (conversationId) => {
        const byChat = { ...get().byChat };
        delete byChat[conversationId];
        set({ byChat });
      },
      list: (conversationId) => get().byChat[conversationId] ?? [],
      get: (conversationId, id) => get().byChat[conversationId]?.find((change) => change.id === id),
      findByPath: (conversationId, path) => get().byChat[conversationId]?.find((change) => samePath(change, { path })),
    }),
    {
      name: STAGED_CHANGES_KEY,
      storage: stagedChangesWriter,
      partialize: (state): StagedData => ({ byChat: state.byChat }),
      merge: (persisted, current) => ({ ...current, byChat: loadStagedChanges(persisted) }),
    },
  ),
);

export function flushStagedChanges(): Promise<void> {
  return stagedChangesWriter.flush();
}

// The tool audit: every tool call of a conversation, in memory, newest last
// in storage and newest first when read. It doubles as the cache the tool
// executor consults for repeated reads (see result_cache.ts).
import { create } from "zustand";
import { argsHash as hashArgs } from "./tool_keys";

export type ToolAuditStatus = "pending_approval" | "running" | "completed" | "failed" | "rejected" | "cached";

export interface ToolAuditEntry {
  id: string;
  convId: string;
  toolCallId: string;
  toolName: string;
  args: unknown;
  argsHash: string;
  status: ToolAuditStatus;
  startedAt: number;
  completedAt?: number;
  durationMs?: number;
  resultPreview?: string;
  fullResult?: string;
  error?: string;
  errorHint?: string;
  cacheHit?: boolean;
  parentToolCallId?: string;
}

export interface NewAuditEntry {
  convId: string;
  toolCallId: string;
  toolName: string;
  args?: unknown;
  argsHash?: string;
  status?: ToolAuditStatus;
  startedAt?: number;
  parentToolCallId?: string;
  cacheHit?: boolean;
}

export interface AuditCompletion {
  status: ToolAuditStatus;
  result?: string;
  error?: string;
  errorHint?: string;
  cacheHit?: boolean;
  completedAt?: number;
}

export const AUDIT_LIMITS = {
  perConversation: 500,
  previewChars: 500,
  fullResultChars: 262_144,
} as const;

interface ToolAuditState {
  byConv: Record<string, ToolAuditEntry[]>;
  record: (entry: NewAuditEntry) => string;
  complete: (id: string, fields: AuditCompletion) => void;
  forConversation: (convId: string) => ToolAuditEntry[];
  findByToolCallId: (toolCallId: string) => ToolAuditEntry | undefined;
  findCacheCandidate: (convId: string, toolName: string, argsHash: string, since: number) => ToolAuditEntry | undefined;
  countsByStatus: (convId?: string) => Partial<Record<ToolAuditStatus, number>>;
  clearConversation: (convId: string) => void;
  clearAll: () => void;
}

let counter = 0;

export function newAuditId(now = Date.now()): string {
  counter = (counter + 1) % Number.MAX_SAFE_INTEGER;
  return `audit-${now.toString(36)}-${counter.toString(36)}`;
}

// Reads that a later write may have changed; and the writes that change them.
const WRITE_SENSITIVE_READS = new Set(["file_read", "file_list"]);
const INVALIDATING_WRITES = new Set([
  "file_write",
  "file_edit",
  "shell_execute",
  "shell_execute_background",
  "code_execute",
  "run_tests",
]);

export function invalidatesReads(toolName: string): boolean {
  return INVALIDATING_WRITES.has(toolName) || toolName.startsWith("git_");
}

/** A result text that reports a failure rather than an outcome. */
export function isErrorText(text: string): boolean {
  return /^\s*(?:error\b|tool failed\b|failed to\b)/i.test(text);
}

function update(list: ToolAuditEntry[], id: string, change: (entry: ToolAuditEntry) => ToolAuditEntry): ToolAuditEntry[] | null {
  const index = list.findIndex((entry) => entry.id === id);
  if (index < 0) return null;
  const next = [...list];
  next[index] = change(list[index]);
  return next;
}

export const useToolAuditStore = create<ToolAuditState>()((set, get) => ({
  byConv: {},

  record: (input) => {
    const startedAt = input.startedAt ?? Date.now();
    const entry: ToolAuditEntry = {
      id: newAuditId(startedAt),
      convId: input.convId,
      toolCallId: input.toolCallId,
      toolName: input.toolName,
      args: input.args ?? {},
      argsHash: input.argsHash ?? hashArgs(input.args ?? {}),
      status: input.status ?? "running",
      startedAt,
      parentToolCallId: input.parentToolCallId,
      cacheHit: input.cacheHit,
    };
    set((state) => {
      const list = [...(state.byConv[input.convId] ?? []), entry];
      const kept = list.length > AUDIT_LIMITS.perConversation ? list.slice(list.length - AUDIT_LIMITS.perConversation) : list;
      return { byConv: { ...state.byConv, [input.convId]: kept } };
    });
    return entry.id;
  },

  complete: (id, fields) => {
    set((state) => {
      for (const [convId, list] of Object.entries(state.byConv)) {
        const next = update(list, id, (entry) => {
          const completedAt = fields.completedAt ?? Date.now();
          const done: ToolAuditEntry = {
            ...entry,
            status: fields.status,
            completedAt,
            durationMs: Math.max(0, completedAt - entry.startedAt),
          };
          if (fields.result !== undefined) {
            done.resultPreview = fields.result.slice(0, AUDIT_LIMITS.previewChars);
            done.fullResult = fields.result.length <= AUDIT_LIMITS.fullResultChars ? fields.result : undefined;
          }
          if (fields.error !== undefined) done.error = fields.error;
          if (fields.errorHint !== undefined) done.errorHint = fields.errorHint;
          if (fields.cacheHit !== undefined) done.cacheHit = fields.cacheHit;
          return done;
        });
        if (next) return { byConv: { ...state.byConv, [convId]: next } };
      }
      return state;
    });
  },

  forConversation: (convId) => [...(get().byConv[convId] ?? [])].reverse(),

  findByToolCallId: (toolCallId) => {
    for (const list of Object.values(get().byConv)) {
      for (let i = list.length - 1; i >= 0; i--) if (list[i].toolCallId === toolCallId) return list[i];
    }
    return undefined;
  },

  findCacheCandidate: (convId, toolName, argsHash, since) => {
    const list = get().byConv[convId] ?? [];
    for (let i = list.length - 1; i >= 0; i--) {
      const entry = list[i];
      if (entry.startedAt < since) continue;
      if (entry.toolName !== toolName || entry.argsHash !== argsHash) continue;
      if (entry.status !== "completed" && entry.status !== "cached") continue;
      if (entry.fullResult === undefined || isErrorText(entry.fullResult)) continue;
      if (WRITE_SENSITIVE_READS.has(toolName)) {
        const writtenSince = list.some(
          (other) => other.startedAt > entry.startedAt && invalidatesReads(other.toolName) && other.id !== entry.id,
        );
        if (writtenSince) return undefined;
      }
      return entry;
    }
    return undefined;
  },

  countsByStatus: (convId) => {
    const lists = convId === undefined ? Object.values(get().byConv) : [get().byConv[convId] ?? []];
    const counts: Partial<Record<ToolAuditStatus, number>> = {};
    for (const list of lists) for (const entry of list) counts[entry.status] = (counts[entry.status] ?? 0) + 1;
    return counts;
  },

  clearConversation: (convId) =>
    set((state) => {
      if (!(convId in state.byConv)) return state;
      const byConv = { ...state.byConv };
      delete byConv[convId];
      return { byConv };
    }),

  clearAll: () => set({ byConv: {} }),
}));

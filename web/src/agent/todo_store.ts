// The visible plan of each conversation (todo_write) and the texts made of it.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";

export const TODOS_KEY = "velto-ai-todos";
export const MAX_PLAN_ITEMS = 40;
export const MAX_PLAN_ITEM_CHARS = 200;

export type TodoStatus = "pending" | "in_progress" | "completed";

export interface TodoItem {
  content: string;
  status: TodoStatus;
}

interface TodoData {
  byConversation: Record<string, TodoItem[]>;
  updatedAt: Record<string, number>;
}

interface TodoState extends TodoData {
  setTodos: (conversationId: string, raw: unknown[]) => TodoItem[];
  getTodos: (conversationId: string) => TodoItem[];
  clearTodos: (conversationId: string) => void;
}

/** The first 40 raw items that carry a non-empty content, cut and with a known status. */
export function normaliseTodos(raw: unknown[]): TodoItem[] {
  const items: TodoItem[] = [];
  for (const entry of raw.slice(0, MAX_PLAN_ITEMS)) {
    if (!entry || typeof entry !== "object") continue;
    const { content, status } = entry as Record<string, unknown>;
    if (typeof content !== "string" || !content.trim()) continue;
    items.push({
      content: content.trim().slice(0, MAX_PLAN_ITEM_CHARS),
      status: status === "completed" || status === "in_progress" ? status : "pending",
    });
  }
  return items;
}

export function planMessage(items: readonly TodoItem[]): string {
  if (items.length === 0) return "Plan cleared.";
  const done = items.filter((item) => item.status === "completed").length;
  const current = items.find((item) => item.status === "in_progress");
  const head = `Plan updated (${done}/${items.length} done${current ? `, now: ${current.content}` : ""}).`;
  const mark = (status: TodoStatus) => (status === "completed" ? "[x] " : status === "in_progress" ? "[>] " : "[ ] ");
  return [head, ...items.map((item) => mark(item.status) + item.content)].join("\n");
}

export interface PlanGap {
  done: number;
  total: number;
  next: string | null;
}

/** How far the plan is: finished steps, all steps and the next open one. */
export function planGap(items: readonly TodoItem[]): PlanGap {
  const open = items.find((item) => item.status === "in_progress") ?? items.find((item) => item.status === "pending");
  return { done: items.filter((item) => item.status === "completed").length, total: items.length, next: open?.content ?? null };
}

export function planNudge(gap: PlanGap): string | null {
  if (!gap.next) return null;
  return `Your plan has ${gap.total - gap.done} open step(s); continue with the next one: ${gap.next}.`;
}

export const useTodoStore = create<TodoState>()(
  persist(
    (set, get) => ({
      byConversation: {},
      updatedAt: {},
      setTodos: (conversationId, raw) => {
        const items = normaliseTodos(raw);
        set({
          byConversation: { ...get().byConversation, [conversationId]: items },
          updatedAt: { ...get().updatedAt, [conversationId]: Date.now() },
        });
        return items;
      },
      getTodos: (conversationId) => get().byConversation[conversationId] ?? [],
      clearTodos: (conversationId) => {
        const byConversation = { ...get().byConversation };
        const updatedAt = { ...get().updatedAt };
        delete byConversation[conversationId];
        delete updatedAt[conversationId];
        set({ byConversation, updatedAt });
      },
    }),
    {
      name: TODOS_KEY,
      storage: quotaStorage<TodoData>(),
      partialize: (state): TodoData => ({ byConversation: state.byConversation, updatedAt: state.updatedAt }),
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Partial<Record<keyof TodoData, unknown>>;
        const byConversation: Record<string, TodoItem[]> = {};
        const rawLists = stored.byConversation && typeof stored.byConversation === "object" ? stored.byConversation : {};
        for (const [id, list] of Object.entries(rawLists as Record<string, unknown>)) {
          if (Array.isArray(list)) byConversation[id] = normaliseTodos(list);
        }
        const updatedAt: Record<string, number> = {};
        const rawTimes = stored.updatedAt && typeof stored.updatedAt === "object" ? stored.updatedAt : {};
        for (const [id, time] of Object.entries(rawTimes as Record<string, unknown>)) {
          if (typeof time === "number") updatedAt[id] = time;
        }
        return { ...current, byConversation, updatedAt };
      },
    },
  ),
);

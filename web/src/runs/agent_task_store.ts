// Background agent tasks per conversation. The agent layer fills and drives
// the task records; the run registry only needs to see them and cancel them.
import { create } from "zustand";

export type AgentTaskStatus = "queued" | "running" | "done" | "failed" | "cancelled";

export interface AgentTask {
  id: string;
  status: AgentTaskStatus;
  convId?: string;
  goal?: string;
  context?: string;
  background?: boolean;
  startedAt?: number;
  runStartedAt?: number;
  endedAt?: number;
  output?: string;
  error?: string;
  inbox?: string[];
  reported?: boolean;
  toolCalls?: number;
  iterations?: number;
  activity?: string;
  messages?: unknown[];
  abort?: () => void;
  [field: string]: unknown;
}

export const MAX_TASKS_PER_CONVERSATION = 40;

const FINISHED: ReadonlySet<AgentTaskStatus> = new Set(["done", "failed", "cancelled"]);

export function isFinishedTask(task: Pick<AgentTask, "status">): boolean {
  return FINISHED.has(task.status);
}

interface AgentTaskState {
  byConv: Record<string, AgentTask[]>;
  start: (task: AgentTask & { convId: string }, controller?: AbortController, status?: AgentTaskStatus) => AgentTask;
  update: (id: string, fields: Partial<AgentTask>) => void;
  finish: (id: string, fields: Partial<AgentTask>) => void;
  post: (id: string, message: string) => boolean;
  drainInbox: (id: string) => string[];
  cancel: (id: string) => boolean;
  // Aborts the conversation's running and queued tasks; answers how many.
  cancelAll: (conversationId: string) => number;
  takeUnreported: (conversationId: string) => AgentTask[];
  get: (id: string) => AgentTask | undefined;
  forConv: (conversationId: string) => AgentTask[];
  clearConv: (conversationId: string) => void;
}

const controllers = new Map<string, AbortController>();
let taskCounter = 0;

export function newTaskId(): string {
  taskCounter += 1;
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `task-${taskCounter}-${random}`;
}

/** Drops the oldest finished tasks beyond the cap: reported or foreground ones first. */
export function pruneTasks(tasks: AgentTask[]): AgentTask[] {
  let list = tasks;
  const dropFirst = (predicate: (task: AgentTask) => boolean) => {
    while (list.length > MAX_TASKS_PER_CONVERSATION) {
      const index = list.findIndex(predicate);
      if (index < 0) return;
      list = [...list.slice(0, index), ...list.slice(index + 1)];
    }
  };
  dropFirst((t) => isFinishedTask(t) && (!t.background || t.reported === true));
  dropFirst((t) => isFinishedTask(t));
  return list;
}

function findTask(byConv: Record<string, AgentTask[]>, id: string): [string, number] | null {
  for (const [convId, list] of Object.entries(byConv)) {
    const index = list.findIndex((task) => task.id === id);
    if (index >= 0) return [convId, index];
  }
  return null;
}

export const useAgentTaskStore = create<AgentTaskState>()((set, get) => {
  const change = (id: string, fn: (task: AgentTask) => AgentTask) => {
    const at = findTask(get().byConv, id);
    if (!at) return;
    const [convId, index] = at;
    const list = [...get().byConv[convId]];
    list[index] = fn(list[index]);
    set({ byConv: { ...get().byConv, [convId]: list } });
  };
  return {
    byConv: {},
    start: (input, controller, status) => {
      const task: AgentTask = {
        inbox: [],
        reported: false,
        toolCalls: 0,
        iterations: 0,
        startedAt: Date.now(),
        ...input,
        status: status ?? input.status ?? "running",
      };
      if (controller) {
        controllers.set(task.id, controller);
        task.abort = () => controller.abort();
      }
      const list = pruneTasks([...(get().byConv[input.convId] ?? []), task]);
      set({ byConv: { ...get().byConv, [input.convId]: list } });
      return task;
    },
    update: (id, fields) => change(id, (task) => ({ ...task, ...fields })),
    finish: (id, fields) => {
      controllers.delete(id);
      change(id, (task) => ({ ...task, endedAt: Date.now(), ...fields, inbox: [] }));
    },
    post: (id, message) => {
      const task = get().get(id);
      if (!task || isFinishedTask(task)) return false;
      change(id, (t) => ({ ...t, inbox: [...(t.inbox ?? []), message] }));
      return true;
    },
    drainInbox: (id) => {
      const inbox = get().get(id)?.inbox ?? [];
      if (inbox.length > 0) change(id, (t) => ({ ...t, inbox: [] }));
      return inbox;
    },
    cancel: (id) => {
      const controller = controllers.get(id);
      if (!controller) return false;
      controller.abort();
      return true;
    },
    cancelAll: (conversationId) => {
      const tasks = get().byConv[conversationId];
      if (!conversationId || !tasks) return 0;
      let count = 0;
      const next = tasks.map((task) => {
        if (task.status !== "running" && task.status !== "queued") return task;
        count += 1;
        try {
          task.abort?.();
        } catch {
          // a failing abort does not keep the task alive
        }
        return { ...task, status: "cancelled" as const };
      });
      if (count > 0) set({ byConv: { ...get().byConv, [conversationId]: next } });
      return count;
    },
    takeUnreported: (conversationId) => {
      const tasks = get().byConv[conversationId] ?? [];
      const taken = tasks.filter((t) => t.background && isFinishedTask(t) && !t.reported);
      if (taken.length > 0) {
        const ids = new Set(taken.map((t) => t.id));
        set({ byConv: { ...get().byConv, [conversationId]: tasks.map((t) => (ids.has(t.id) ? { ...t, reported: true } : t)) } });
      }
      return taken;
    },
    get: (id) => {
      const at = findTask(get().byConv, id);
      return at ? get().byConv[at[0]][at[1]] : undefined;
    },
    forConv: (conversationId) => get().byConv[conversationId] ?? [],
    clearConv: (conversationId) => {
      for (const task of get().byConv[conversationId] ?? []) {
        if (!isFinishedTask(task)) task.abort?.();
        controllers.delete(task.id);
      }
      const byConv = { ...get().byConv };
      delete byConv[conversationId];
      set({ byConv });
    },
  };
});

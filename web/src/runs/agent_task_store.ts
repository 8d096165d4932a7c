// Background agent tasks per conversation. The agent layer fills and drives
// the task records; the run registry only needs to see them and cancel them.
import { create } from "zustand";

export type AgentTaskStatus = "queued" | "running" | "done" | "failed" | "cancelled";

export interface AgentTask {
  id: string;
  status: AgentTaskStatus;
  abort?: () => void;
  [field: string]: unknown;
}

interface AgentTaskState {
  byConv: Record<string, AgentTask[]>;
  // Aborts the conversation's running and queued tasks; answers how many.
  cancelAll: (conversationId: string) => number;
}

export const useAgentTaskStore = create<AgentTaskState>()((set, get) => ({
  byConv: {},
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
}));

// The chat's Create orders, per conversation, persisted as
// "KH-create-orders". Orders that were running when the page went away come
// back interrupted and are settled by catchUp once their jobs are known.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import type { CloudJob, JobKind } from "../../cloud";
import {
  approveOrder,
  approvePriceDifference,
  interruptedRuns,
  markInterrupted,
  orderIdFromToolResult,
  runOrder,
  settleInterruptedRun,
  spentInOrders,
  type Order,
  type RunnerDeps,
} from "../../cloud/orders";
import { quotaStorage } from "../../stores/quota_storage";

export const ORDER_STORE_KEY = "KH-create-orders";
export const REPLACED_NOTE = "Replaced by a newer order.";

export interface OrderResult {
  jobId: string;
  kind: JobKind;
  createdAt: number;
  title: string;
  resultUrl?: string;
}

interface PersistedOrders {
  orders: Record<string, Order[]>;
}

export interface OrderStoreState extends PersistedOrders {
  add: (order: Order) => void;
  put: (order: Order) => void;
  get: (id: string) => Order | undefined;
  ordersFor: (conversationId: string) => Order[];
  spent: (conversationId: string) => number;
  results: (conversationId: string) => OrderResult[];
  findForToolResult: (tool: string, result: string) => Order | undefined;
  approve: (id: string, now?: number) => Order | undefined;
  decline: (id: string) => Order | undefined;
  approveDifference: (id: string) => Order | undefined;
  run: (id: string, deps: Omit<RunnerDeps, "signal" | "onUpdate">) => Promise<Order | undefined>;
  isRunning: (id: string) => boolean;
  stop: (id: string) => void;
  catchUp: (conversationId: string, getJob: (id: string) => Promise<CloudJob>) => Promise<void>;
}

// Runs in progress: one per order, never persisted.
const running = new Map<string, AbortController>();

function replaceIn(list: Order[], order: Order): Order[] {
  return list.some((item) => item.id === order.id) ? list.map((item) => (item.id === order.id ? order : item)) : [...list, order];
}

export const useCreateOrderStore = create<OrderStoreState>()(
  persist(
    (set, get) => {
      const find = (id: string) => Object.values(get().orders).flat().find((order) => order.id === id);
      const update = (id: string, change: (order: Order) => Order) => {
        const order = find(id);
        if (!order) return undefined;
        const next = change(order);
        if (next !== order) get().put(next);
        return next;
      };
      return {
        orders: {},
        add: (order) =>
          set((state) => {
            const earlier = (state.orders[order.conversationId] ?? []).map((item) =>
              item.state === "awaiting" || item.state === "repricing" ? { ...item, state: "declined" as const, note: REPLACED_NOTE } : item,
            );
            return { orders: { ...state.orders, [order.conversationId]: [...earlier, order] } };
          }),
        put: (order) =>
          set((state) => ({ orders: { ...state.orders, [order.conversationId]: replaceIn(state.orders[order.conversationId] ?? [], order) } })),
        get: find,
        ordersFor: (conversationId) => get().orders[conversationId] ?? [],
        spent: (conversationId) => spentInOrders(get().ordersFor(conversationId)),
        results: (conversationId) =>
          get()
            .ordersFor(conversationId)
            .flatMap((order) =>
              order.items.flatMap((item) =>
                item.runs
                  .filter((run) => run.status === "done" && run.jobId)
                  .map((run) => ({
                    jobId: run.jobId!,
                    kind: run.kind,
                    createdAt: order.approvedAt ?? order.createdAt,
                    title: item.runs.length > 1 ? `${item.title} · ${run.title}` : item.title,
                    ...(run.resultUrl ? { resultUrl: run.resultUrl } : {}),
                  })),
              ),
            ),
        findForToolResult: (tool, result) => {
          const id = orderIdFromToolResult(tool, result);
          return id ? find(id) : undefined;
        },
        approve: (id, now = Date.now()) => update(id, (order) => (running.has(id) ? order : approveOrder(order, now))),
        decline: (id) =>
          update(id, (order) => (order.state === "awaiting" || order.state === "repricing" ? { ...order, state: "declined" } : order)),
        approveDifference: (id) => update(id, (order) => (running.has(id) ? order : approvePriceDifference(order))),
        run: async (id, deps) => {
          const order = find(id);
          if (!order || running.has(id)) return order;
          const controller = new AbortController();
          running.set(id, controller);
          try {
            const finished = await runOrder(order, { ...deps, signal: controller.signal, onUpdate: (next) => get().put(next) });
            get().put(finished);
            return finished;
          } catch (error) {
            const stopped: Order = { ...(find(id) ?? order), state: "stopped", note: error instanceof Error ? error.message : String(error) };
            get().put(stopped);
            return stopped;
          } finally {
            running.delete(id);
          }
        },
        isRunning: (id) => running.has(id),
        stop: (id) => running.get(id)?.abort(),
        catchUp: async (conversationId, getJob) => {
          for (const order of get().ordersFor(conversationId)) {
            for (const { n, index, run } of interruptedRuns(order)) {
              if (!run.jobId) continue;
              try {
                const job = await getJob(run.jobId);
                const current = find(order.id);
                if (current) get().put(settleInterruptedRun(current, n, index, job));
              } catch {
                // The job cannot be read now; the next catch-up tries again.
              }
            }
          }
        },
      };
    },
    {
      name: ORDER_STORE_KEY,
      version: 1,
      storage: quotaStorage<PersistedOrders>(),
      partialize: (state): PersistedOrders => ({ orders: state.orders }),
      merge: (persisted, current) => {
        const stored = (persisted as Partial<PersistedOrders> | undefined)?.orders;
        if (!stored || typeof stored !== "object") return current;
        const orders: Record<string, Order[]> = {};
        for (const [conversationId, list] of Object.entries(stored)) {
          if (Array.isArray(list)) orders[conversationId] = list.filter((order) => order && typeof order.id === "string").map(markInterrupted);
        }
        return { ...current, orders };
      },
    },
  ),
);

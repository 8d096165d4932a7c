// Order states, totals, the order card and the settling of runs that a page
// reload interrupted.
import type { CloudJob } from "../jobs";
import { modelDisplayLabel } from "../roles";
import type { Order, OrderItem, OrderRun } from "./types";

const copy = (order: Order): Order => ({ ...order, items: order.items.map((item) => ({ ...item, runs: item.runs.map((run) => ({ ...run })) })) });
const fmt = (n: number) => n.toLocaleString("en-US");

/** The credits a run counts with: a new price, else the approved one, else its planned price. */
export function runCreditsOf(run: OrderRun): number {
  return run.requoted ?? run.approvedCredits ?? run.price.credits;
}

export function approveOrder(order: Order, time: number = Date.now()): Order {
  if (order.state !== "awaiting") return order;
  const next = copy(order);
  next.state = "running";
  next.approvedAt = time;
  for (const item of next.items) for (const run of item.runs) run.approvedCredits = run.price.credits;
  return next;
}

export function declineOrder(order: Order): Order {
  return order.state === "awaiting" ? { ...copy(order), state: "declined" } : order;
}

export function approvePriceDifference(order: Order): Order {
  if (order.state !== "repricing") return order;
  const next = copy(order);
  next.state = "running";
  delete next.note;
  for (const item of next.items) {
    for (const run of item.runs) {
      if (run.requoted !== undefined) {
        run.approvedCredits = run.requoted;
        delete run.requoted;
      }
    }
  }
  return next;
}

export interface OrderTotals {
  order: number;
  estimated: boolean;
  spentBefore: number;
  together: number;
}

export function orderTotals(order: Order): OrderTotals {
  let total = 0;
  let estimated = false;
  for (const item of order.items) {
    for (const run of item.runs) {
      if (run.status === "done") total += run.spent ?? runCreditsOf(run);
      else if (run.status !== "failed") {
        total += runCreditsOf(run);
        if (run.price.estimated) estimated = true;
      }
    }
  }
  return { order: total, estimated, spentBefore: order.spentBefore, together: order.spentBefore + total };
}

export function spentInOrders(orders: Order[]): number {
  return orders.reduce((sum, order) => sum + order.items.reduce((s, item) => s + item.runs.reduce((r, run) => r + (run.status === "done" ? (run.spent ?? 0) : 0), 0), 0), 0);
}

export interface RepriceInfo {
  item: number;
  credits: number;
  approved: number;
  difference: number;
}

export function repriceInfo(order: Order): RepriceInfo | null {
  if (order.state !== "repricing") return null;
  for (const item of order.items) {
    const run = item.runs.find((r) => r.requoted !== undefined);
    if (run) {
      const approved = run.approvedCredits ?? run.price.credits;
      return { item: item.n, credits: run.requoted!, approved, difference: run.requoted! - approved };
    }
  }
  return null;
}

export type CardStatus = "waiting" | "queued" | "running" | "done" | "failed";

export interface OrderCardItem {
  id: string;
  title: string;
  detail: string;
  kind: OrderItem["kind"];
  credits: number;
  status: CardStatus;
  estimated: boolean;
  spent?: number;
  error?: string;
  refunded?: boolean;
  steps?: { title: string; model: string; credits: number; status: CardStatus }[];
}

export interface OrderCard {
  id: string;
  state: Exclude<Order["state"], "repricing">;
  items: OrderCardItem[];
  spentBefore?: number;
}

function itemStatus(runs: OrderRun[]): CardStatus {
  if (runs.some((r) => r.status === "running")) return "running";
  if (runs.some((r) => r.status === "queued")) return "queued";
  if (runs.every((r) => r.status === "done")) return "done";
  if (runs.some((r) => r.status === "failed")) return "failed";
  return "waiting";
}

export function orderCard(order: Order): OrderCard {
  const items = order.items.map((item): OrderCardItem => {
    const status = itemStatus(item.runs);
    const credits = item.runs.filter((r) => r.status !== "failed").reduce((sum, r) => sum + (r.status === "done" ? (r.spent ?? runCreditsOf(r)) : runCreditsOf(r)), 0);
    const failed = item.runs.find((r) => r.status === "failed");
    const requoted = item.runs.find((r) => r.requoted !== undefined);
    const card: OrderCardItem = {
      id: `${order.id}:${item.n}`,
      title: item.title,
      detail: item.detail,
      kind: item.kind,
      credits,
      status,
      estimated: item.runs.some((r) => r.status !== "done" && r.price.estimated),
    };
    if (status === "done") card.spent = item.runs.reduce((sum, r) => sum + (r.spent ?? 0), 0);
    if (failed) {
      if (failed.error) card.error = failed.error;
      if (failed.refunded !== undefined) card.refunded = failed.refunded;
    } else if (requoted) {
      card.error = `Now ${fmt(requoted.requoted! - (requoted.approvedCredits ?? requoted.price.credits))} credits more than approved.`;
    }
    if (item.runs.length > 1) {
      card.steps = item.runs.map((r) => ({ title: r.title, model: modelDisplayLabel(r.model), credits: runCreditsOf(r), status: r.status }));
    }
    return card;
  });
  return {
    id: order.id,
    state: order.state === "repricing" ? "awaiting" : order.state,
    items,
    ...(order.spentBefore > 0 ? { spentBefore: order.spentBefore } : {}),
  };
}

const UUID = /^Order ([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}) /i;
export function orderIdFromToolResult(tool: string, result: string): string | null {
  if (tool !== "create_order") return null;
  return UUID.exec(result ?? "")?.[1] ?? null;
}

// ---- reload recovery ----

export const INTERRUPTED_TEXT = "Interrupted by a reload.";
export const RELOAD_NOTE = "Interrupted by a reload. Finished items stay; an item that was rendering may still finish in your gallery.";

export function markInterrupted(order: Order): Order {
  if (order.state !== "running") return order;
  const next = copy(order);
  next.state = "stopped";
  next.note = RELOAD_NOTE;
  for (const item of next.items) {
    for (const run of item.runs) {
      if (run.status === "queued" || run.status === "running") {
        run.status = "failed";
        run.error = INTERRUPTED_TEXT;
        run.refunded = false;
        run.interrupted = true;
      }
    }
  }
  return next;
}

export function interruptedRuns(order: Order): { n: number; index: number; run: OrderRun }[] {
  const list: { n: number; index: number; run: OrderRun }[] = [];
  for (const item of order.items) {
    item.runs.forEach((run, index) => {
      if (run.interrupted && (run.jobId || run.requestId)) list.push({ n: item.n, index, run });
    });
  }
  return list;
}

export function resumeInterruptedRun(order: Order, n: number, index: number): Order {
  const next = copy(order);
  const run = next.items.find((item) => item.n === n)?.runs[index];
  if (!run?.interrupted) return order;
  run.status = "running";
  delete run.error;
  next.state = "running";
  return next;
}

const isCharacterTraining = (run: OrderRun) => run.intent === "character" && run.characterTab !== "use";

export function settleInterruptedRun(order: Order, n: number, index: number, job: CloudJob): Order {
  if (job.status === "queued" || job.status === "running") return order;
  const next = copy(order);
  const run = next.items.find((item) => item.n === n)?.runs[index];
  if (!run?.interrupted) return order;
  const late = run.stoppedLate === true;
  if (job.status === "succeeded" && (job.result_url || isCharacterTraining(run))) {
    run.status = "done";
    run.jobId = job.id;
    if (job.result_url) run.resultUrl = job.result_url;
    run.spent = job.cost_units ?? 0;
    delete run.error;
  } else if (job.status === "canceled") {
    Object.assign(run, { status: "failed", error: "Stopped.", refunded: true, spent: 0 });
  } else {
    Object.assign(run, { status: "failed", error: job.error || "Cloud render failed.", refunded: true, spent: 0 });
  }
  delete run.interrupted;
  delete run.stoppedLate;
  const finished = run.status === "done";
  if (next.items.every((item) => item.runs.every((r) => r.status === "done"))) {
    next.state = "done";
    if (late) next.note = `Your stop came after item ${n} had started rendering. It finished and was charged.`;
    else delete next.note;
    return next;
  }
  next.state = "stopped";
  const rest = "items that had not started were not run and not charged.";
  if (late) {
    next.note = finished
      ? `You stopped this order after item ${n} had started rendering. It finished and was charged; ${rest}`
      : `You stopped this order. Item ${n} did not finish and was refunded; ${rest}`;
  } else {
    next.note = finished
      ? `The page was reloaded while this order ran. The item that was rendering has finished; ${rest}`
      : `The page was reloaded while this order ran. Item ${n} did not finish and was refunded; ${rest}`;
  }
  return next;
}

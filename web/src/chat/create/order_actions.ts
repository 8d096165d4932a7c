// What the order card and the short replies do with an order: approve and
// run it, approve a new price, stop or decline it, and tell the chat model
// what came of it through the report callback. Also the gallery copy of
// finished results and the catch-up of runs a reload interrupted.
import { adoptInput, cancelJob, getJob, jobResultUrl, pollJob, submitCloudJob, uploadInput } from "../../cloud";
import { interruptedRuns, type Order, type RunnerDeps } from "../../cloud/orders";
import { useCreateStore } from "../../create/create_store";
import type { Message } from "../store";
import { conversationHandles } from "./default_tool_env";
import { galleryItemsFromOrders } from "./gallery_sync";
import { useCreateOrderStore } from "./order_store";
import { declinedByButtonReport, declinedByReplyReport, orderReport } from "./reports";
import type { ShortReplyAction } from "./short_reply";

export const NOT_NOW_BUTTON = "Not now";

/** "answer" goes to the model as a hidden Create turn; "note" is only added as a hidden message. */
export interface CreateReport {
  kind: "answer" | "note";
  conversationId: string;
  text: string;
}

let reporter: ((report: CreateReport) => void) | null = null;

/** The chat registers where reports go; without it they are dropped. */
export function setCreateReporter(next: ((report: CreateReport) => void) | null): void {
  reporter = next;
}

function report(kind: CreateReport["kind"], conversationId: string, text: string): void {
  reporter?.({ kind, conversationId, text });
}

let runnerDepsOverride: ((conversationId: string) => Omit<RunnerDeps, "signal" | "onUpdate">) | null = null;

/** Test seam: the cloud job functions an order runs with. */
export function setOrderRunnerDepsForTests(next: typeof runnerDepsOverride): void {
  runnerDepsOverride = next;
}

function runnerDeps(conversationId: string): Omit<RunnerDeps, "signal" | "onUpdate"> {
  if (runnerDepsOverride) return runnerDepsOverride(conversationId);
  return {
    submitCloudJob: (request, origin, options) => submitCloudJob(request, origin, options),
    uploadInput,
    adoptInput,
    pollJob,
    cancelJob,
    getJob: (id) => getJob(id),
    jobResultUrl,
    handles: () => conversationHandles(conversationId),
    newRequestId: () => crypto.randomUUID(),
  };
}

/** Approves (or approves the new price of) an order and runs it; the report follows the run. */
export async function startOrder(id: string, how: "approve" | "approveDifference"): Promise<Order | undefined> {
  const store = useCreateOrderStore.getState();
  const order = store.get(id);
  if (!order || store.isRunning(id)) return order;
  if (how === "approve" && order.state !== "awaiting") return order;
  if (how === "approveDifference" && order.state !== "repricing") return order;
  const approved = how === "approve" ? store.approve(id) : store.approveDifference(id);
  if (!approved || approved.state !== "running") return approved;
  const finished = await store.run(id, runnerDeps(order.conversationId));
  if (!finished) return finished;
  report("answer", finished.conversationId, orderReport(finished, useCreateOrderStore.getState().spent(finished.conversationId)));
  scheduleCatchUp();
  return finished;
}

export function stopOrder(id: string): void {
  useCreateOrderStore.getState().stop(id);
}

/** "Not now" on the card: the order is closed and the model learns it as a note. */
export function declineFromCard(id: string): void {
  const declined = decline(id);
  if (declined) report("note", declined.conversationId, declinedByButtonReport(declined, NOT_NOW_BUTTON));
}

function decline(id: string): Order | undefined {
  const order = useCreateOrderStore.getState().get(id);
  if (!order || (order.state !== "awaiting" && order.state !== "repricing")) return undefined;
  return useCreateOrderStore.getState().decline(id);
}

/** Carries out a short reply's action. A run goes on in the background. */
export function applyShortReply(order: Order, action: ShortReplyAction): void {
  if (action === "approve" || action === "approveDifference") {
    void startOrder(order.id, action);
  } else if (action === "stop") {
    stopOrder(order.id);
  } else {
    const declined = decline(order.id);
    if (declined) report("answer", declined.conversationId, declinedByReplyReport(declined));
  }
}

function toolCallsOf(message: Message) {
  return (message.agentBlocks ?? []).flatMap((block) => [...(block.toolCall ? [block.toolCall] : []), ...(block.toolCalls ?? [])]);
}

/** The orders an answer placed, found again from its create_order results. */
export function ordersOfMessage(message: Message): Order[] {
  if (message.role !== "assistant") return [];
  const store = useCreateOrderStore.getState();
  const orders: Order[] = [];
  for (const call of toolCallsOf(message)) {
    if (call.toolName !== "create_order" || typeof call.result !== "string") continue;
    const order = store.findForToolResult("create_order", call.result);
    if (order && !orders.some((known) => known.id === order.id)) orders.push(order);
  }
  return orders;
}

const PENDING_STATES = new Set(["awaiting", "repricing", "running"]);

/** The order a short reply speaks to: the last one a visible answer placed, while it waits or runs. */
export function pendingOrderOf(messages: readonly Message[]): Order | undefined {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index];
    if (message.hidden) continue;
    const orders = ordersOfMessage(message);
    if (!orders.length) continue;
    const last = orders[orders.length - 1];
    return PENDING_STATES.has(last.state) ? last : undefined;
  }
  return undefined;
}

/** Copies the finished results of every order into the Create gallery, once each. */
export function syncOrderGallery(): void {
  const orders = Object.values(useCreateOrderStore.getState().orders).flat();
  const items = galleryItemsFromOrders(orders, useCreateStore.getState().gallery);
  for (const item of items.reverse()) useCreateStore.getState().addToGallery(item);
}

// Runs a reload or a late stop left behind are settled once their jobs end:
// looked at every few seconds while any remain, for at most two hours.
const CATCH_UP_EVERY_MS = 5000;
const CATCH_UP_FOR_MS = 2 * 60 * 60 * 1000;
let catchUpTimer: ReturnType<typeof setTimeout> | null = null;
let catchUpUntil = 0;

function conversationsWithInterruptedRuns(): string[] {
  const orders = useCreateOrderStore.getState().orders;
  return Object.keys(orders).filter((id) => orders[id].some((order) => interruptedRuns(order).some(({ run }) => run.jobId)));
}

export async function catchUpOrders(read: (id: string) => Promise<Awaited<ReturnType<typeof getJob>>> = (id) => getJob(id)): Promise<boolean> {
  const waiting = conversationsWithInterruptedRuns();
  for (const conversationId of waiting) await useCreateOrderStore.getState().catchUp(conversationId, read);
  return conversationsWithInterruptedRuns().length > 0;
}

export function scheduleCatchUp(): void {
  catchUpUntil = Date.now() + CATCH_UP_FOR_MS;
  if (catchUpTimer || !conversationsWithInterruptedRuns().length) return;
  const tick = async () => {
    catchUpTimer = null;
    const more = await catchUpOrders().catch(() => true);
    if (more && Date.now() < catchUpUntil) catchUpTimer = setTimeout(() => void tick(), CATCH_UP_EVERY_MS);
  };
  catchUpTimer = setTimeout(() => void tick(), 0);
}

export function stopCatchUpForTests(): void {
  if (catchUpTimer) clearTimeout(catchUpTimer);
  catchUpTimer = null;
}

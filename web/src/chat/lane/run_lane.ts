// The local run lane: only one run at a time holds the "local" lane, later
// local runs wait in a first-come queue, cloud runs never wait. Each run is
// booked in the run registry and adds a link to its conversation's abort
// chain, so Stop reaches it whether it waits or runs.
import { logger } from "../../bridge/logger";
import { useRunStore, type RunLane } from "../../runs/run_store";
import { addAbortLink, removeAbortLink, resetAbortChainsForTests } from "./abort_chain";

export interface LaneContext {
  conversationId: string;
  identity: string;
}

export interface LaneRequest {
  conversationId?: string;
  lane: RunLane;
  abort?: () => void;
  // The lane context of a parent run that this run belongs to.
  runsInHeldLane?: LaneContext;
}

export type LaneOutcome = "ran" | "cancelled-while-queued";

interface QueuedRun {
  conversationId: string;
  identity: string;
  start: () => void;
}

let holder: LaneContext | null = null;
let queue: QueuedRun[] = [];
const listeners = new Set<() => void>();
let identityCount = 0;

function newIdentity(): string {
  identityCount += 1;
  const random = globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2);
  return `run-${identityCount}-${random}`;
}

function tellListeners(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      logger.warn("[run-slot] a lane listener threw", { error });
    }
  }
}

function book(lane: RunLane, conversationId: string, start: () => void, identity: string): "started" | "queued" {
  if (lane === "cloud" || !conversationId || holder?.identity === identity) return "started";
  if (queue.some((entry) => entry.identity === identity)) return "queued";
  if (!holder) {
    holder = { conversationId, identity };
    tellListeners();
    return "started";
  }
  queue = [...queue, { conversationId, identity, start }];
  tellListeners();
  return "queued";
}

// Answers the start callback of the run that now holds the lane, which the
// releasing side calls.
function release(identity: string): (() => void) | undefined {
  if (queue.some((entry) => entry.identity === identity)) {
    queue = queue.filter((entry) => entry.identity !== identity);
    tellListeners();
    return undefined;
  }
  if (holder?.identity !== identity) return undefined;
  const [next, ...rest] = queue;
  queue = rest;
  holder = next ? { conversationId: next.conversationId, identity: next.identity } : null;
  tellListeners();
  return next?.start;
}

async function runNested<T>(
  request: LaneRequest,
  parent: LaneContext,
  run: (context?: LaneContext) => T | Promise<T>,
): Promise<LaneOutcome> {
  const identity = newIdentity();
  if (request.abort) addAbortLink(parent.conversationId, identity, request.abort);
  try {
    await run({ ...parent });
  } finally {
    if (request.abort) removeAbortLink(parent.conversationId, identity);
  }
  return "ran";
}

export async function runInLane<T>(
  request: LaneRequest,
  run: (context?: LaneContext) => T | Promise<T>,
): Promise<LaneOutcome> {
  const parent = request.runsInHeldLane;
  if (parent) {
    if (holder && holder.conversationId === parent.conversationId && holder.identity === parent.identity) {
      return runNested(request, parent, run);
    }
    if (request.lane === "local") {
      logger.warn(
        "[run-slot] runsInHeldLane was set, but the named parent run does not hold the local lane. Booking normally instead.",
      );
    }
  }

  const conversationId = request.conversationId;
  if (!conversationId) {
    await run(undefined);
    return "ran";
  }

  const identity = newIdentity();
  const status: { state: "waiting" | "running" | "dequeued" } = { state: "waiting" };
  let wake: () => void = () => {};
  const woken = new Promise<void>((resolve) => {
    wake = resolve;
  });

  addAbortLink(conversationId, identity, () => {
    if (status.state === "waiting") {
      status.state = "dequeued";
      release(identity);
      wake();
    } else if (status.state === "running") {
      request.abort?.();
    }
  });
  useRunStore.getState().bookRun(conversationId, request.lane, identity);

  const booked = book(request.lane, conversationId, () => {
    if (status.state !== "waiting") return;
    status.state = "running";
    wake();
  }, identity);
  if (booked === "started") status.state = "running";
  else await woken;

  if (status.state === "dequeued") {
    useRunStore.getState().endRun(conversationId, identity);
    removeAbortLink(conversationId, identity);
    return "cancelled-while-queued";
  }

  try {
    await run(request.lane === "local" ? { conversationId, identity } : undefined);
  } finally {
    useRunStore.getState().endRun(conversationId, identity);
    removeAbortLink(conversationId, identity);
    release(identity)?.();
  }
  return "ran";
}

// 1-based place of the conversation's first waiting run, or undefined.
export function queuePosition(conversationId: string): number | undefined {
  const index = queue.findIndex((entry) => entry.conversationId === conversationId);
  return index >= 0 ? index + 1 : undefined;
}

export function isConversationQueued(conversationId: string): boolean {
  return queue.some((entry) => entry.conversationId === conversationId);
}

export function hasQueuedRuns(): boolean {
  return queue.length > 0;
}

// The conversation whose run holds the local lane, if any.
export function laneHolderConversation(): string | undefined {
  return holder?.conversationId;
}

export function subscribeLane(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function resetLaneForTests(): void {
  holder = null;
  queue = [];
  listeners.clear();
  resetAbortChainsForTests();
}

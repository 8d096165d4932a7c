// Whether anything is running: the local run lane, generating conversations
// and agent threads. The chat view reads a conversation's run status from
// here, and model reloads wait here until nothing is busy.
import { useSyncExternalStore } from "react";
import { headApproval, subscribeApprovals } from "../agent/approval_queue";
import { laneHolderConversation, queuePosition, subscribeLane } from "../chat/lane";
import { useRunStore } from "../runs/run_store";

export type RunStatus = "idle" | "running" | "queued" | "awaiting_approval" | "applying" | "cancelling" | "error";

const ACTIVE: ReadonlySet<RunStatus> = new Set(["running", "queued", "awaiting_approval", "applying", "cancelling"]);

export function isActiveRunStatus(status: RunStatus | string | null | undefined): boolean {
  return ACTIVE.has(status as RunStatus);
}

// The statuses of the agent threads, by conversation; the agent side plugs
// its source in, none answers no threads.
export interface AgentThreadSource {
  statuses(): Readonly<Record<string, RunStatus>>;
  subscribe(listener: () => void): () => void;
}

const NO_THREADS: AgentThreadSource = { statuses: () => ({}), subscribe: () => () => {} };
let threads: AgentThreadSource = NO_THREADS;

export function setAgentThreadSource(source: AgentThreadSource | null): void {
  threads = source ?? NO_THREADS;
}

export function isAnyRunBusy(): boolean {
  if (laneHolderConversation() !== undefined) return true;
  if (Object.keys(useRunStore.getState().generating).length > 0) return true;
  return Object.values(threads.statuses()).some(isActiveRunStatus);
}

// Runs the callback at once when nothing is busy, else the first time
// nothing is; the answer cancels the wait.
export function whenIdle(callback: () => void): () => void {
  if (!isAnyRunBusy()) {
    callback();
    return () => {};
  }
  let done = false;
  const unsubscribers: (() => void)[] = [];
  const cancel = () => {
    done = true;
    for (const off of unsubscribers.splice(0)) off();
  };
  const check = () => {
    if (done || isAnyRunBusy()) return;
    cancel();
    callback();
  };
  unsubscribers.push(useRunStore.subscribe(check), threads.subscribe(check), subscribeLane(check));
  return cancel;
}

export function runStatusOf(
  generating: boolean,
  threadStatus: RunStatus | string | null | undefined,
  cancelling: boolean,
  queued: boolean,
): RunStatus {
  if (generating || isActiveRunStatus(threadStatus)) {
    if (cancelling) return "cancelling";
    if (isActiveRunStatus(threadStatus) && threadStatus !== "running") return threadStatus as RunStatus;
    return "running";
  }
  if (queued) return "queued";
  if (threadStatus === "error") return "error";
  return "idle";
}

// ---- subscriptions of the chat view ---------------------------------------------

/** Whether this conversation's run holds the local lane. */
export function useLaneActivity(conversationId: string | null): boolean {
  return useSyncExternalStore(subscribeLane, () => Boolean(conversationId) && laneHolderConversation() === conversationId);
}

/** The conversation's place in the local lane's queue (1 = next), or undefined. */
export function useQueuePosition(conversationId: string | null): number | undefined {
  return useSyncExternalStore(subscribeLane, () => (conversationId ? queuePosition(conversationId) : undefined));
}

/** Whether a tool call of this conversation waits for the user's approval. */
export function usePendingApprovalFlag(conversationId: string | null): boolean {
  return useSyncExternalStore(subscribeApprovals, () => Boolean(conversationId) && headApproval(conversationId!) !== null);
}

/** The conversation currently running in the local lane, if any. */
export function useCurrentLaneRun(): string | undefined {
  return useSyncExternalStore(subscribeLane, laneHolderConversation);
}

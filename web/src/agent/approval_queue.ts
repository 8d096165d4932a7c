// Tool calls waiting for the user's approval: one first-in first-out list per
// conversation, observed by the approval card.

export interface PendingToolCall {
  id: string;
  toolName: string;
  args: Record<string, unknown>;
  status: "pending_approval";
  timestamp: number;
}

export interface ApprovalRequest {
  toolCall: PendingToolCall;
  resolve: (approved: boolean) => void;
  /** The abort signal of the run that asked. */
  owner?: AbortSignal;
}

type Listener = () => void;

const queues = new Map<string, ApprovalRequest[]>();
const listeners = new Set<Listener>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function enqueueApproval(conversationId: string, request: ApprovalRequest): void {
  queues.set(conversationId, [...(queues.get(conversationId) ?? []), request]);
  notify();
}

export function headApproval(conversationId: string): PendingToolCall | null {
  return queues.get(conversationId)?.[0]?.toolCall ?? null;
}

export function headApprovalRequest(conversationId: string): ApprovalRequest | null {
  return queues.get(conversationId)?.[0] ?? null;
}

export function dequeueApproval(conversationId: string): ApprovalRequest | null {
  const list = queues.get(conversationId);
  if (!list || list.length === 0) return null;
  const [first, ...rest] = list;
  if (rest.length > 0) queues.set(conversationId, rest);
  else queues.delete(conversationId);
  notify();
  return first;
}

/** Removes a request that is still waiting; true when it was. */
export function removeApproval(conversationId: string, request: ApprovalRequest): boolean {
  const list = queues.get(conversationId);
  const index = list?.indexOf(request) ?? -1;
  if (!list || index < 0) return false;
  const rest = list.filter((entry) => entry !== request);
  if (rest.length > 0) queues.set(conversationId, rest);
  else queues.delete(conversationId);
  notify();
  return true;
}

/** Answers false to the conversation's waiting requests (only those of `owner` when given). */
export function drainApprovals(conversationId: string, owner?: AbortSignal): number {
  const list = queues.get(conversationId);
  if (!list || list.length === 0) return 0;
  const drained = owner ? list.filter((entry) => entry.owner === owner) : list;
  const kept = owner ? list.filter((entry) => entry.owner !== owner) : [];
  if (kept.length > 0) queues.set(conversationId, kept);
  else queues.delete(conversationId);
  for (const entry of drained) entry.resolve(false);
  if (drained.length > 0) notify();
  return drained.length;
}

export function resetApprovals(): void {
  queues.clear();
  notify();
}

export function subscribeApprovals(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

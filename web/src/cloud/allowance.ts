// What the cloud reported about each conversation's chat billing: whether the
// last answer ran on the free fast tier ("flash") or on credits, and how many
// fast-tier tokens are left. Entries belong to the signed-in user: a change of
// user drops them all and raises the generation, so answers that were started
// for the previous user are not recorded.
import { onCloudUserChange } from "../stores/cloud_account_store";

export const CHAT_BILLING_HEADER = "x-kh-chat-billing";
export const FLASH_REMAINING_HEADER = "x-kh-flash-remaining";
export const MAX_ALLOWANCE_ENTRIES = 32;
const FAST_TIER_LIMIT_MAX = 10_000_000;

export type ChatBilling = "flash" | "credits";

export interface ChatAllowanceEntry {
  billing: ChatBilling;
  remaining: number;
  ok: boolean;
}

export interface FastTierLimits {
  dailyTokens: number;
  defaultMaxOutput: number;
  requestSeconds: number;
  /** The billing mode the limits were read for. */
  billingKey: string;
}

interface HeaderSource {
  get(name: string): string | null;
}

// Insertion order is age: a re-recorded conversation moves to the end.
const entries = new Map<string, ChatAllowanceEntry>();
const listeners = new Set<() => void>();
let generation = 0;

function changed(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // one listener does not stop the others
    }
  }
}

/** The current generation; pass it back to `recordChatAllowance` when the answer arrives. */
export function chatAllowanceGeneration(): number {
  return generation;
}

/** Drops every entry and outdates answers still under way (the user changed). */
export function resetChatAllowance(): void {
  generation += 1;
  entries.clear();
  changed();
}

onCloudUserChange(resetChatAllowance);

function readRemaining(text: string | null): number | null {
  if (text === null || !/^\s*\d+\s*$/.test(text)) return null;
  const value = Number(text.trim());
  return Number.isSafeInteger(value) ? value : null;
}

/**
 * Records the billing headers of one cloud chat answer for a conversation.
 * Answers without both valid headers, or started under an older generation, are ignored.
 */
export function recordChatAllowance(
  conversationId: string,
  headers: HeaderSource | null | undefined,
  ok: boolean,
  startedGeneration: number = generation,
): boolean {
  if (!conversationId || !headers || startedGeneration !== generation) return false;
  const billing = headers.get(CHAT_BILLING_HEADER)?.trim().toLowerCase();
  const remaining = readRemaining(headers.get(FLASH_REMAINING_HEADER));
  if ((billing !== "flash" && billing !== "credits") || remaining === null) return false;
  entries.delete(conversationId);
  entries.set(conversationId, { billing, remaining, ok });
  while (entries.size > MAX_ALLOWANCE_ENTRIES) entries.delete(entries.keys().next().value as string);
  changed();
  return true;
}

export function getChatAllowance(conversationId: string): ChatAllowanceEntry | undefined {
  return entries.get(conversationId);
}

export function subscribeChatAllowance(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function wholeLimit(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= FAST_TIER_LIMIT_MAX ? value : null;
}

/**
 * The fast-tier limits of the account's quota record, when the billing mode is
 * "flash". The quota carries them in its "flash" member:
 * {sessions_only, concurrent_requests, daily_tokens, default_max_output, request_seconds}.
 * They count only for session-only, one-request-at-a-time tiers with sane numbers.
 */
export function readFastTierLimits(quota: unknown, billing: string | null | undefined): FastTierLimits | null {
  if (billing !== "flash" || !quota || typeof quota !== "object") return null;
  const tier = (quota as { flash?: unknown }).flash;
  if (!tier || typeof tier !== "object") return null;
  const t = tier as Record<string, unknown>;
  if (t.sessions_only !== true || t.concurrent_requests !== 1) return null;
  const dailyTokens = wholeLimit(t.daily_tokens);
  const defaultMaxOutput = wholeLimit(t.default_max_output);
  const requestSeconds = wholeLimit(t.request_seconds);
  if (dailyTokens === null || defaultMaxOutput === null || requestSeconds === null) return null;
  return { dailyTokens, defaultMaxOutput, requestSeconds, billingKey: billing };
}

// The automatic compaction check before a turn: how full the conversation
// is, whether that is over the trigger, and the notices of a run.
import { useSettingsStore } from "../../stores/settings_store";
import { useContextMeterStore } from "../guard";
import type { Conversation, Message } from "../store";
import { compactionChat, noticeMessage } from "./chat_access";
import { compactConversation, type CompactRequest } from "./compact";
import { COMPACT_TEXTS, compactResultText, type CompactResult } from "./result_text";
import { AUTO_RULES, autoCompactThreshold, effectiveThreshold, safetyMargin, type TokenSource } from "./thresholds";
import { messageTokens } from "./tokens";

export type AutoDecision = "off" | "no-window" | "too-short" | "cooldown" | "below" | "over";

export const AUTO_OK_PREFIX = "autocompact-ok-";
export const AUTO_FAIL_PREFIX = "autocompact-fail-";

export interface TokenCount {
  tokens: number;
  source: TokenSource;
  /** Usage that the loop estimated rather than the backend reported. */
  estimated: boolean;
}

/** What the conversation costs now, from the best source there is. */
export function conversationTokens(conversationId: string, messages: readonly Message[]): TokenCount {
  const visible = (list: readonly Message[]) => list.filter((message) => !message.hidden);
  const meter = useContextMeterStore.getState().getMeter(conversationId);
  if (meter && meter.tokens > 0 && meter.atMessageCount <= messages.length) {
    const later = visible(messages.slice(meter.atMessageCount));
    return {
      tokens: meter.tokens + meter.toolsTokens + later.reduce((sum, message) => sum + messageTokens(message), 0),
      source: "built",
      estimated: false,
    };
  }
  for (let i = messages.length - 1; i >= 0; i--) {
    const usage = messages[i].usage;
    if (usage && typeof usage.promptTokens === "number" && usage.promptTokens > 0) {
      const later = messages.slice(i + 1);
      return {
        tokens: usage.promptTokens + later.reduce((sum, message) => sum + messageTokens(message), 0),
        source: "usage",
        estimated: usage.estimated === true,
      };
    }
  }
  return { tokens: messages.reduce((sum, message) => sum + messageTokens(message), 0), source: "estimate", estimated: false };
}

export interface AutoCheckInput {
  conversation: Conversation;
  /** The window to measure against; unknown when absent. */
  window?: number;
  /** The window was reported by the model's server rather than guessed. */
  measured?: boolean;
  /** A trim of the history is about to happen anyway. */
  trimImminent?: boolean;
  autoCompact?: boolean;
  thresholdSetting?: number;
}

export interface AutoCheck {
  decision: AutoDecision;
  ratio?: number;
  threshold?: number;
  effective?: number;
  tokens?: TokenCount;
}

function lastFailureNoticeAt(messages: readonly Message[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].id.startsWith(AUTO_FAIL_PREFIX)) return i;
  return -1;
}

function messagesSinceLastCompaction(conversation: Conversation): number | undefined {
  const records = conversation.compactions ?? [];
  const last = records[records.length - 1];
  if (!last) return undefined;
  return conversation.messages.length - (last.atMessageCount ?? 0);
}

export function decideAutoCompaction(input: AutoCheckInput): AutoCheck {
  const { conversation } = input;
  const messages = conversation.messages;
  if (input.autoCompact === false) return { decision: "off" };
  const failedAt = lastFailureNoticeAt(messages);
  if (failedAt >= 0 && messages.length - 1 - failedAt < AUTO_RULES.cooldownMessages) return { decision: "cooldown" };
  if (!input.window || input.window <= 0) return { decision: "no-window" };
  const threshold = autoCompactThreshold(input.thresholdSetting, input.window);
  if (threshold === undefined) return { decision: "off" };
  const count = messages.filter((message) => message.role !== "system").length;
  if (count < AUTO_RULES.minMessages) return { decision: "too-short", threshold };
  const since = messagesSinceLastCompaction(conversation);
  if (since !== undefined && since < AUTO_RULES.cooldownMessages) return { decision: "cooldown", threshold };
  const tokens = conversationTokens(conversation.id, messages);
  const margin = safetyMargin(tokens.source, tokens.estimated, input.measured === true);
  const effective = effectiveThreshold(threshold, margin);
  const ratio = tokens.tokens / input.window;
  const decision = ratio < effective && !input.trimImminent ? "below" : "over";
  return { decision, ratio, threshold, effective, tokens };
}

/** The line the chat header's context menu shows for the check. */
export function autoCompactStatusText(check: AutoCheck): string {
  switch (check.decision) {
    case "over":
      return "Auto-compaction triggers on the next message";
    case "cooldown":
      return "Auto-compaction is on, paused briefly after the last summary";
    case "too-short":
      return "Auto-compaction is on, but starts only from 8 messages";
    case "no-window":
      return "Auto-compaction is on, waiting for the model to report its context window";
    case "below": {
      const left = Math.max(0, Math.round(((check.effective ?? 0) - (check.ratio ?? 0)) * 100));
      return `${left}% of the window left before auto-compaction`;
    }
    default:
      return "";
  }
}

export interface AutoCompactRequest extends Omit<CompactRequest, "trigger" | "focus"> {
  measured?: boolean;
  trimImminent?: boolean;
  /** Notices go before this message (the turn's user message); at the end without it. */
  noticeBefore?: string;
  /** Shows and clears the activity line ("Compacting"). */
  onActivity?: (label: string | null) => void;
}

export interface AutoCompactOutcome {
  check: AutoCheck;
  result?: CompactResult;
}

function settingsView(): { autoCompact: boolean; threshold?: number } {
  const settings = useSettingsStore.getState().settings;
  return { autoCompact: settings.autoCompact !== false, threshold: settings.autoCompactThreshold };
}

/** The check before a turn, and the compaction when it is over. */
export async function autoCompactIfNeeded(request: AutoCompactRequest): Promise<AutoCompactOutcome> {
  const chat = compactionChat();
  const conversation = chat.conversation(request.conversationId);
  if (!conversation) return { check: { decision: "off" } };
  const settings = settingsView();
  const check = decideAutoCompaction({
    conversation,
    window: request.window,
    measured: request.measured,
    trimImminent: request.trimImminent,
    autoCompact: settings.autoCompact,
    thresholdSetting: settings.threshold,
  });
  if (check.decision !== "over") return { check };

  request.onActivity?.("Compacting");
  let result: CompactResult;
  try {
    result = await compactConversation({ ...request, trigger: "auto" });
  } finally {
    request.onActivity?.(null);
  }
  const place = (message: Message) => {
    if (request.noticeBefore) chat.insertMessageBefore(request.conversationId, request.noticeBefore, message);
    else chat.addMessage(request.conversationId, message);
  };
  if (result.ok) {
    place(noticeMessage(`${AUTO_OK_PREFIX}${result.record.id}`, "info", compactResultText(result)));
  } else if (result.reason !== "aborted" && result.reason !== "nothing-to-compact" && result.reason !== "no-conversation") {
    const now = Date.now();
    place(noticeMessage(`${AUTO_FAIL_PREFIX}${now}`, "warn", COMPACT_TEXTS.autoFailedLead + compactResultText(result), now));
  }
  return { check, result };
}

// Compaction inside an agent run, before a model call: when the run's
// history is over the trigger share of its send budget, the older steps are
// summarised and the history becomes system prompt, pinned task, summary
// and the newest steps. Failures leave the history as it is (decay and the
// turn dropping shorten it mechanically) and are given up after two.
import { countNoun, formatNumber } from "../../ui/format";
import type { ChatMessage } from "../clients";
import { callsOf, decayContext, isToolResult, ledgerEntries, resultBody } from "../guard";
import { stripToolBlocks } from "../texttools";
import { useSettingsStore } from "../../stores/settings_store";
import { compactionChat, newId, noticeMessage } from "./chat_access";
import { writeSummary, type SummaryRequest } from "./summary_call";
import {
  holdsRenderedSummary,
  parseSummary,
  renderSummary,
  smallestRenderedLength,
  SUMMARY_CLOSE,
  SUMMARY_OPEN,
  withoutRenderedSummaries,
} from "./summary_record";
import { autoCompactThreshold } from "./thresholds";
import { listTokens, messageTokens } from "./tokens";
import { cutMiddle, summaryAnswerTokens, transcriptLimit } from "./transcript";

export const MID_RUN = {
  tailShare: 0.3,
  minTail: 4,
  minSummarised: 2,
  cooldownMessages: 6,
  maxFailures: 2,
  minResultChars: 2000,
  maxResultChars: 16_000,
  callArgsChars: 400,
} as const;

export const MID_RUN_NOTICE_PREFIX = "autocompact-run-";
export const MID_RUN_FAILED_TEXT =
  "Auto-compaction in the middle of this run did not go through, so older steps are shortened mechanically instead. The run goes on.";

export interface MidRunState {
  /** History length after the last attempt. */
  lastLength: number;
  failures: number;
  count: number;
  warned: boolean;
}

export function newMidRunState(): MidRunState {
  return { lastLength: 0, failures: 0, count: 0, warned: false };
}

export type MidRunDecision = "off" | "gave-up" | "cooldown" | "below" | "nothing" | "failed" | "aborted" | "compacted";

export interface MidRunRequest {
  /** The run's history, system prompt first. */
  messages: readonly ChatMessage[];
  /** The send budget of the next call. */
  budget: number;
  /** The model's own window (for the 32768-token rule). */
  modelWindow?: number;
  model: string;
  conversationId: string;
  /** Notices go before the run's answer message. */
  answerMessageId: string;
  signal?: AbortSignal;
  state: MidRunState;
  /** The setting `contextDecay`: tokens are counted after decay. */
  decay: boolean;
  onActivity?: (label: string | null) => void;
  timeoutMs?: number;
  client?: SummaryRequest["client"];
}

export interface MidRunOutcome {
  messages: ChatMessage[];
  compacted: boolean;
  decision: MidRunDecision;
}

function realUser(message: ChatMessage): boolean {
  return message.role === "user" && !isToolResult(message);
}

function argsText(args: unknown): string {
  const text = typeof args === "string" ? args : JSON.stringify(args ?? {});
  return text.length > MID_RUN.callArgsChars ? text.slice(0, MID_RUN.callArgsChars) : text;
}

/** The steps to summarise as a transcript: results cut per result, calls written out. */
export function renderRunTranscript(messages: readonly ChatMessage[], limit: number): string {
  const results = messages.filter(isToolResult).length;
  const perResult = Math.max(
    MID_RUN.minResultChars,
    Math.min(MID_RUN.maxResultChars, Math.floor(limit / Math.max(1, results)) - 40),
  );
  const turns: string[] = [];
  messages.forEach((message, index) => {
    if (isToolResult(message)) {
      const body = withoutRenderedSummaries(resultBody(message).text);
      const cut = cutMiddle(body, perResult, (left) => `… [${left} characters left out] …`);
      if (cut.trim()) turns.push(`tool result: ${cut}`);
      return;
    }
    const calls = callsOf(message, index);
    const text = withoutRenderedSummaries(calls.length > 0 ? stripToolBlocks(message.content) : message.content);
    const lines = calls.map((call) => `[tool call] ${call.name}(${argsText(call.args)})`);
    const body = [text.trim(), ...lines].filter(Boolean).join("\n");
    if (body) turns.push(`${message.role}: ${body}`);
  });
  return cutMiddle(turns.join("\n\n"), limit, (omitted) => `… [${omitted} characters of the middle omitted] …`);
}

function renderedSummaryIn(text: string): string | undefined {
  const start = text.lastIndexOf(SUMMARY_OPEN);
  const end = text.indexOf(SUMMARY_CLOSE, start);
  return start >= 0 && end > start ? text.slice(start, end + SUMMARY_CLOSE.length) : undefined;
}

function settingsView(): { autoCompact: boolean; threshold?: number } {
  const settings = useSettingsStore.getState().settings;
  return { autoCompact: settings.autoCompact !== false, threshold: settings.autoCompactThreshold };
}

function insertNotice(request: MidRunRequest, notice: "info" | "warn", kind: string, text: string): void {
  const chat = compactionChat();
  if (!chat.conversation(request.conversationId)) return;
  const now = Date.now();
  chat.insertMessageBefore(
    request.conversationId,
    request.answerMessageId,
    noticeMessage(`${MID_RUN_NOTICE_PREFIX}${kind}-${now.toString(36)}-${newId().slice(0, 8)}`, notice, text, now),
  );
}

export async function compactMidRun(request: MidRunRequest): Promise<MidRunOutcome> {
  const unchanged = (decision: MidRunDecision): MidRunOutcome => ({ messages: [...request.messages], compacted: false, decision });
  const { state } = request;
  const settings = settingsView();
  if (!settings.autoCompact || !request.model) return unchanged("off");
  const threshold = autoCompactThreshold(settings.threshold, request.budget, request.modelWindow ?? request.budget);
  if (threshold === undefined) return unchanged("off");
  if (state.failures >= MID_RUN.maxFailures) return unchanged("gave-up");
  if (request.messages.length - state.lastLength < MID_RUN.cooldownMessages) return unchanged("cooldown");
  const counted = request.decay ? decayContext(request.messages).messages : request.messages;
  if (listTokens(counted) / request.budget < threshold) return unchanged("below");

  // The plan: leading system messages, the steps to summarise, the kept tail.
  let head = 0;
  while (head < request.messages.length && request.messages[head].role === "system") head++;
  const system = request.messages.slice(0, head);
  const body = request.messages.slice(head);
  let tailStart = body.length;
  let tailTokens = 0;
  while (tailStart > 0) {
    const cost = messageTokens(body[tailStart - 1]);
    const kept = body.length - tailStart;
    if (kept >= MID_RUN.minTail && tailTokens + cost > MID_RUN.tailShare * request.budget) break;
    tailTokens += cost;
    tailStart -= 1;
  }
  while (tailStart > 0 && isToolResult(body[tailStart])) tailStart -= 1;
  let older = body.slice(0, tailStart);
  const tail = body.slice(tailStart);
  let pinned: ChatMessage | undefined;
  if (!tail.some(realUser)) {
    for (let i = older.length - 1; i >= 0; i--) {
      if (realUser(older[i])) {
        pinned = older[i];
        older = [...older.slice(0, i), ...older.slice(i + 1)];
        break;
      }
    }
  }
  if (older.length < MID_RUN.minSummarised) return unchanged("nothing");

  let previous: string | undefined;
  for (const message of older) previous = renderedSummaryIn(message.content) ?? previous;

  const limit = transcriptLimit(request.modelWindow ?? request.budget, summaryAnswerTokens(previous), previous);
  if (smallestRenderedLength() > renderRunTranscript(older, limit).length / 2) return unchanged("nothing");

  state.lastLength = request.messages.length;
  request.onActivity?.("Compacting");
  let outcome;
  try {
    outcome = await writeSummary({
      model: request.model,
      turns: older.map((message) => ({ role: isToolResult(message) ? "tool result" : message.role, text: message.content })),
      previous,
      window: request.modelWindow ?? request.budget,
      signal: request.signal,
      timeoutMs: request.timeoutMs,
      client: request.client,
      transcript: (limit) => renderRunTranscript(older, limit),
    });
  } finally {
    request.onActivity?.(null);
  }
  if (!outcome.ok) {
    if (outcome.reason === "aborted") return unchanged("aborted");
    state.failures += 1;
    if (!state.warned) {
      state.warned = true;
      insertNotice(request, "warn", "fail", MID_RUN_FAILED_TEXT);
    }
    return unchanged("failed");
  }

  // The files the summarised steps touched belong in FILES.
  const record = parseSummary(outcome.rendered);
  const fileLines = ledgerEntries(older)
    .filter((entry) => entry.isFile && !record.files.includes(entry.argument))
    .map((entry) => entry.line);
  if (fileLines.length > 0) record.files = [record.files.trim(), ...fileLines].filter(Boolean).join("\n");
  const rendered = renderSummary(record);

  const keep = (message: ChatMessage): ChatMessage | undefined => {
    if (!holdsRenderedSummary(message.content)) return message;
    const content = withoutRenderedSummaries(message.content);
    return content || message.tool_calls?.length ? { ...message, content } : undefined;
  };
  const keptTail = tail.map(keep).filter((message): message is ChatMessage => message !== undefined);
  const keptPinned = pinned ? keep(pinned) : undefined;
  const messages: ChatMessage[] = [
    ...system,
    ...(keptPinned ? [keptPinned] : []),
    { role: "user", content: rendered },
    ...keptTail,
  ];
  state.count += 1;
  state.lastLength = messages.length;
  const saved = Math.max(0, listTokens(older) - messageTokens({ role: "user", content: rendered }));
  insertNotice(
    request,
    "info",
    "ok",
    `Summarised ${countNoun(older.length, "earlier step message")} of this run to stay inside the context window, ` +
      `about ${formatNumber(saved)} tokens less in every following step. The run goes on from the summary; every result is still here in the chat.`,
  );
  return { messages, compacted: true, decision: "compacted" };
}

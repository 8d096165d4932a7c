// The run ledger: when old steps of an agent run are dropped from what is
// sent, the task message carries one line per distinct dropped call so the
// model does not redo them. A later drop merges into the same ledger.
import type { ChatMessage } from "../clients";
import { callsOf, isToolResult } from "./tool_messages";

export const RUN_LEDGER_HEAD =
  "[Run ledger] Earlier steps of this run were removed from the context to save cost. " +
  "They were already done, do not repeat them unless something changed:";
export const RUN_LEDGER_TAIL = "Continue from where the run stands now.";
export const LEDGER_MAX_LINES = 40;
const ARGUMENT_KEYS = ["path", "file_path", "filePath", "command", "query", "pattern", "url", "name"] as const;
const PATH_KEYS = new Set<string>(["path", "file_path", "filePath"]);
const OLDER_LINE = /^- \((\d+) older steps?\)$/;
const MAX_ARGUMENT = 80;

export interface LedgerEntry {
  tool: string;
  argument: string;
  /** The argument named a file. */
  isFile: boolean;
  line: string;
}

function leadingArgument(args: unknown): { text: string; key?: string } {
  if (!args || typeof args !== "object" || Array.isArray(args)) return { text: "" };
  const record = args as Record<string, unknown>;
  for (const key of ARGUMENT_KEYS) {
    const value = record[key];
    if (typeof value !== "string") continue;
    const text = value.replace(/\s+/g, " ").trim();
    if (text) return { text: text.length > MAX_ARGUMENT ? `${text.slice(0, MAX_ARGUMENT - 3)}...` : text, key };
  }
  return { text: "" };
}

/** One entry per distinct call in the messages (plan updates left out), oldest first. */
export function ledgerEntries(messages: readonly ChatMessage[]): LedgerEntry[] {
  const seen = new Set<string>();
  const entries: LedgerEntry[] = [];
  messages.forEach((message, index) => {
    for (const call of callsOf(message, index)) {
      if (call.name === "todo_write") continue;
      const argument = leadingArgument(call.args);
      const line = argument.text ? `- ${call.name}: ${argument.text}` : `- ${call.name}`;
      if (seen.has(line)) continue;
      seen.add(line);
      entries.push({ tool: call.name, argument: argument.text, isFile: PATH_KEYS.has(argument.key ?? ""), line });
    }
  });
  return entries;
}

export interface ParsedLedger {
  /** The message text without its ledger. */
  text: string;
  lines: string[];
  older: number;
}

export function parseRunLedger(content: string): ParsedLedger {
  const start = content.indexOf(RUN_LEDGER_HEAD);
  if (start < 0) return { text: content, lines: [], older: 0 };
  const tailAt = content.indexOf(RUN_LEDGER_TAIL, start);
  const end = tailAt < 0 ? content.length : tailAt + RUN_LEDGER_TAIL.length;
  const body = content.slice(start + RUN_LEDGER_HEAD.length, tailAt < 0 ? content.length : tailAt);
  const lines: string[] = [];
  let older = 0;
  for (const raw of body.split("\n")) {
    const line = raw.trim();
    const count = OLDER_LINE.exec(line);
    if (count) older += Number(count[1]);
    else if (line.startsWith("- ")) lines.push(line);
  }
  const text = (content.slice(0, start).trimEnd() + "\n\n" + content.slice(end).trimStart()).trim();
  return { text, lines, older };
}

export function renderRunLedger(lines: readonly string[], older: number): string {
  const overflow = Math.max(0, lines.length - LEDGER_MAX_LINES);
  const kept = lines.slice(overflow);
  const total = older + overflow;
  const body = [RUN_LEDGER_HEAD];
  if (total > 0) body.push(`- (${total} older steps)`);
  body.push(...kept, RUN_LEDGER_TAIL);
  return body.join("\n");
}

/** The task text with the ledger of newly dropped lines merged into any ledger it holds. */
export function mergeRunLedger(content: string, newLines: readonly string[]): string {
  const parsed = parseRunLedger(content);
  const known = new Set(parsed.lines);
  const lines = [...parsed.lines, ...newLines.filter((line) => !known.has(line))];
  if (lines.length === 0 && parsed.older === 0) return content;
  const ledger = renderRunLedger(lines, parsed.older);
  return parsed.text ? `${parsed.text}\n\n${ledger}` : ledger;
}

export interface TurnDropResult {
  messages: ChatMessage[];
  dropped: number;
}

export const TURN_DROP = { trigger: 1.15, target: 0.7, chunk: 16, keepLast: 4 } as const;

/**
 * Drops whole turns from the front of an agent run's history when its
 * estimate is over 1.15 × budget, 16 messages at a time (never the last 4,
 * never the leading system messages or the task), until it is at or under
 * 0.7 × budget. The task message then carries the run ledger.
 */
export function dropOldTurns(
  messages: readonly ChatMessage[],
  budget: number,
  estimate: (messages: readonly ChatMessage[]) => number,
): TurnDropResult {
  if (estimate(messages) <= TURN_DROP.trigger * budget) return { messages: [...messages], dropped: 0 };
  let head = 0;
  while (head < messages.length && messages[head].role === "system") head++;
  const taskIndex = messages.findIndex((message, index) => index >= head && message.role === "user" && !isToolResult(message));
  if (taskIndex < 0) return { messages: [...messages], dropped: 0 };
  const fixed = messages.slice(0, taskIndex + 1);
  let rest = messages.slice(taskIndex + 1);
  const dropped: ChatMessage[] = [];
  const current = () => [...fixed, ...rest];
  while (rest.length > TURN_DROP.keepLast && estimate(current()) > TURN_DROP.target * budget) {
    const take = Math.min(TURN_DROP.chunk, rest.length - TURN_DROP.keepLast);
    dropped.push(...rest.slice(0, take));
    rest = rest.slice(take);
    while (rest.length > TURN_DROP.keepLast && isToolResult(rest[0])) {
      dropped.push(rest[0]);
      rest = rest.slice(1);
    }
  }
  if (dropped.length === 0) return { messages: [...messages], dropped: 0 };
  const task = fixed[taskIndex];
  const lines = ledgerEntries(dropped).map((entry) => entry.line);
  const withLedger = [...fixed];
  withLedger[taskIndex] = { ...task, content: mergeRunLedger(task.content, lines) };
  return { messages: [...withLedger, ...rest], dropped: dropped.length };
}

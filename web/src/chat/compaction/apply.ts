// Applying a conversation's compactions to what is sent: the newest record
// whose covered message is still in the history, with the records before it
// back to the newest merged one, stands in for every message up to it.
import type { CompactionRecord } from "../store";

export interface MessageLike {
  id: string;
  role: string;
  content: string;
  hidden?: boolean;
}

export interface AppliedCompactions<M> {
  /** The messages still sent whole. */
  messages: M[];
  /** How many messages the summary stands in for. */
  replaced: number;
  /** The rendered summaries joined by blank lines; empty when none applies. */
  summary: string;
  /** The records used, oldest first. */
  chain: CompactionRecord[];
}

/** The records in force for these messages, oldest first. */
export function compactionChain(messageIds: ReadonlySet<string>, compactions: readonly CompactionRecord[] | undefined): CompactionRecord[] {
  const usable = (compactions ?? []).filter((record) => record && record.summary && record.upToMessageId);
  let newest = -1;
  for (let i = usable.length - 1; i >= 0; i--) {
    if (messageIds.has(usable[i].upToMessageId)) {
      newest = i;
      break;
    }
  }
  if (newest < 0) return [];
  const chain: CompactionRecord[] = [];
  for (let i = newest; i >= 0; i--) {
    chain.unshift(usable[i]);
    if (usable[i].merged) break;
  }
  return chain;
}

function isToolResult(message: MessageLike): boolean {
  return message.role === "tool" || (message.role === "user" && message.content.includes("<tool_response>"));
}

export function applyCompactions<M extends MessageLike>(
  messages: readonly M[],
  compactions: readonly CompactionRecord[] | undefined,
): AppliedCompactions<M> {
  const chain = compactionChain(new Set(messages.map((message) => message.id)), compactions);
  if (chain.length === 0) return { messages: [...messages], replaced: 0, summary: "", chain };
  const coveredAt = messages.findIndex((message) => message.id === chain[chain.length - 1].upToMessageId);
  let kept = messages.slice(coveredAt + 1);
  const replaced = messages.slice(0, coveredAt + 1).filter((message) => message.role !== "system").length;
  while (kept.length > 0 && isToolResult(kept[0])) kept = kept.slice(1);
  return {
    messages: kept,
    replaced,
    summary: chain.map((record) => record.summary).join("\n\n"),
    chain,
  };
}

/** The system prompt with the summary after it, as sent. */
export function systemPromptWithSummary(systemPrompt: string, summary: string): string {
  if (!summary) return systemPrompt;
  return systemPrompt ? `${systemPrompt}\n\n${summary}` : summary;
}

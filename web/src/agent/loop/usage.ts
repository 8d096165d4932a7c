// The token usage an agent step leaves on its answer message: what the
// backend reported, or an estimate of the prompt (with the tool schemas)
// and the reply until it reports real counts.
import type { ChatMessage } from "../../chat/clients";
import { estimateMessagesTokens } from "../../chat/context";
import { estimateTokens } from "../../chat/context/token_estimate";
import type { MessageUsage } from "../../chat/store";

export interface StepCounts {
  promptTokens?: number;
  completionTokens?: number;
  content: string;
  thinking: string;
}

export function stepUsage(counts: StepCounts, sent: readonly ChatMessage[], schemaTokens: number): MessageUsage {
  if (typeof counts.promptTokens === "number" && counts.promptTokens > 0) {
    const completionTokens = counts.completionTokens ?? 0;
    return { promptTokens: counts.promptTokens, completionTokens, totalTokens: counts.promptTokens + completionTokens };
  }
  const promptTokens = estimateMessagesTokens(sent) + schemaTokens;
  const completionTokens = estimateTokens(counts.content) + estimateTokens(counts.thinking);
  return { promptTokens, completionTokens, totalTokens: promptTokens + completionTokens, estimated: true };
}

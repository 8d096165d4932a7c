// The architect pass: a second model (or the active one) writes a concrete
// plan once before the coding agent starts; a cloud architect runs only
// when the user allowed it.
import { logger } from "../bridge/logger";
import { errorMessage, getProviderForModel, type ChatMessage } from "../chat/clients";
import { laneOfModel } from "../chat/lane";
import { ARCHITECT_PROMPT } from "./codex_prompts";
import { architectPlanReflection, architectSkipText } from "./codex_texts";

export interface ArchitectInput {
  model: string;
  allowCloud: boolean;
  folder: string | null;
  recent: readonly ChatMessage[];
  instruction: string;
  signal?: AbortSignal;
  now?: () => number;
}

export interface ArchitectOutcome {
  /** The plan for the system prompt, when one came back. */
  plan?: string;
  reflection?: string;
}

export async function architectPass(input: ArchitectInput): Promise<ArchitectOutcome> {
  if (laneOfModel(input.model) === "cloud" && !input.allowCloud) return { reflection: architectSkipText(input.model) };
  const now = input.now ?? Date.now;
  const started = now();
  try {
    const { provider, modelId } = getProviderForModel(input.model);
    const messages: ChatMessage[] = [
      { role: "system", content: `${ARCHITECT_PROMPT}\n\nWorking folder: ${input.folder ?? "(the agent's sandbox folder)"}` },
      ...input.recent.slice(-4).map((message) => ({ role: message.role, content: message.content })),
      { role: "user", content: input.instruction },
    ];
    let plan = "";
    for await (const chunk of provider.chatStream(modelId, messages, { signal: input.signal, temperature: 0.1 })) {
      if (chunk.content) plan += chunk.content;
    }
    plan = plan.trim();
    if (!plan) return {};
    return { plan: `Architect plan (follow it unless the code proves a step wrong):\n${plan}`, reflection: architectPlanReflection(input.model, now() - started, plan) };
  } catch (error) {
    logger.warn("codex.architect_pass_failed", { error: errorMessage(error) });
    return {};
  }
}

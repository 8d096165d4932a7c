// The prompt step of a workflow: one user message to the active model with
// the conversation's sampling, the permitted tools offered natively or, for
// models without tool calling, described in a system message and read back
// from the answer.
import type { ChatClient, ChatMessage, ChatOptions, ChatToolCall } from "../chat/clients/types";
import { getProviderForModel } from "../chat/clients/registry";
import { toolCallFormat } from "../chat/capabilities";
import { personaPresetFor, resolveRequestSampling, sanitizeSampling, useChatStore } from "../chat/store";
import {
  buildToolPrompt,
  cleanEmbeddedToolCalls,
  findEmbeddedToolCalls,
  parseToolCalls,
  stripThinkingForDisplay,
  stripToolBlocks,
} from "../chat/texttools";
import { useModelStore } from "../models/model_store";
import { useSettingsStore } from "../stores/settings_store";
import { usePermissionStore } from "./permission_store";
import type { ToolRegistry } from "./tool_registry";
import { runToolCalls, toolResultText } from "./tool_turn";
import type { RunContext } from "./types";

/** The answer length of a prompt step unless the conversation sets its own. */
export const WORKFLOW_PROMPT_MAX_TOKENS = 8192;

export interface PromptModel {
  provider: ChatClient;
  modelId: string;
  /** Whether the model takes tools through its API; else the text protocol. */
  nativeTools: boolean;
  /** The model key, for the persona preset of the conversation. */
  key?: string;
}

export function activePromptModel(): PromptModel | null {
  const key = useModelStore.getState().activeModel;
  if (!key) return null;
  const { provider, modelId } = getProviderForModel(key);
  return { provider, modelId, key, nativeTools: toolCallFormat(key) === "native" };
}

/** The conversation's sampling, its answer length capped unless it chose one itself. */
export function promptStepSampling(conversationId: string | undefined, modelKey: string | undefined): ChatOptions {
  const conversation = conversationId ? useChatStore.getState().conversations.find((c) => c.id === conversationId) : undefined;
  const { settings, personas } = useSettingsStore.getState();
  const resolved = resolveRequestSampling(conversation?.sampling, personaPresetFor(conversation, modelKey ?? "", personas), settings);
  const own = sanitizeSampling(conversation?.sampling).maxTokens;
  const inherited = resolved.maxTokens && resolved.maxTokens > 0 ? resolved.maxTokens : WORKFLOW_PROMPT_MAX_TOKENS;
  const maxTokens = own && own > 0 ? own : Math.min(inherited, WORKFLOW_PROMPT_MAX_TOKENS);
  const options: ChatOptions = { ...resolved, maxTokens };
  if (conversationId) options.conversationId = conversationId;
  return options;
}

type StepResult = { ok: true; output: string } | { ok: false; error: string };

export interface PromptStepInput {
  prompt: string;
  allowedTools?: string[];
  model: PromptModel | null;
  registry: ToolRegistry;
  ctx: RunContext;
  signal?: AbortSignal;
}

async function streamText(model: PromptModel, messages: ChatMessage[], options: ChatOptions): Promise<string> {
  let text = "";
  for await (const chunk of model.provider.chatStream(model.modelId, messages, options)) {
    if (chunk.content) text += chunk.content;
  }
  return text;
}

/** Calls written in the answer's text, and the text without them. */
function readTextCalls(answer: string): { text: string; calls: ChatToolCall[] } {
  const tagged = parseToolCalls(answer);
  if (tagged.length > 0) {
    return { text: stripToolBlocks(answer), calls: tagged.map((c) => ({ function: { name: c.name, arguments: c.arguments } })) };
  }
  const embedded = findEmbeddedToolCalls(answer);
  if (embedded.calls.length === 0) return { text: answer, calls: [] };
  return {
    text: cleanEmbeddedToolCalls(answer, embedded.ranges),
    calls: embedded.calls.map((c) => ({ function: { name: c.name, arguments: c.arguments } })),
  };
}

export async function runPromptStep(input: PromptStepInput): Promise<StepResult> {
  const { model, registry, ctx, signal } = input;
  if (!model) return { ok: false, error: "No active model" };
  const options: ChatOptions = { ...promptStepSampling(ctx.conversationId, model.key), signal };
  const user: ChatMessage = { role: "user", content: input.prompt };
  const allowed = input.allowedTools;
  let text: string;
  let calls: ChatToolCall[] = [];
  if (allowed && allowed.length === 0) {
    text = await streamText(model, [user], options);
  } else {
    const levels = usePermissionStore.getState().getEffectivePermissions(ctx.conversationId);
    const tools = registry.getAvailableTools(levels).filter((t) => !allowed || allowed.includes(t.name));
    if (model.nativeTools) {
      const answer = await model.provider.chatWithTools(model.modelId, [user], registry.toOpenAITools(tools), options);
      text = answer.content ?? "";
      calls = answer.toolCalls ?? [];
    } else {
      const system: ChatMessage = { role: "system", content: buildToolPrompt(registry.toHermesToolDefs(tools)) };
      ({ text, calls } = readTextCalls(stripThinkingForDisplay(await streamText(model, [system, user], options))));
    }
  }
  text = stripThinkingForDisplay(text).trim();
  for (const [index, call] of calls.entries()) {
    const name = call.function.name;
    const [result] = await runToolCalls([{ id: `wf-${Date.now()}-${index}`, name, args: call.function.arguments }], {
      registry,
      ctx,
      signal,
      retries: 0,
    });
    if (result.status === "rejected") {
      return { ok: false, error: signal?.aborted ? (result.error ?? "Cancelled") : `Tool call rejected: ${name} was not approved.` };
    }
    text += `\n[Tool: ${name}] ${toolResultText(result)}`;
  }
  const output = text.trim();
  return output ? { ok: true, output } : { ok: false, error: "The model returned no content for this prompt step." };
}

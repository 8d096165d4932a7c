// What an agent turn prepares before its first model call: the built-in
// engine for the model, the tools it offers, the system prompt (document and
// remembered context as in plain chat, the prompt form, the workspace's extra
// folders, the response style) and the history it starts from.
import { logger } from "../../bridge/logger";
import { isGemmaModel, supportsThinking } from "../../chat/capabilities";
import { clientHooks, errorMessage, type ChatMessage } from "../../chat/clients";
import { autoCompactIfNeeded } from "../../chat/compaction";
import { sendHandOffs } from "../../chat/send/hand_offs";
import { thinkingSwitch, terseReminder } from "../../chat/send/prompt_parts";
import { CAVEMAN_PROMPTS, type CavemanMode } from "../../chat/send/prompts";
import { documentBlock, memoryBlock, modelRecord } from "../../chat/send/plain_turn";
import { buildHistory } from "../../chat/send/turn_history";
import { useChatStore, type Conversation } from "../../chat/store";
import { buildToolPrompt } from "../../chat/texttools";
import { useModelStore } from "../../models/model_store";
import { parseModelKey } from "../../providers";
import { standingGoalSection } from "../../slash/goal";
import { useSettingsStore } from "../../stores/settings_store";
import { fanoutDirective, parseFanoutRequest, resolveRequestedModel } from "../agent_fanout";
import type { ToolRegistry } from "../tool_registry";
import type { Permissions } from "../tool_choice";
import type { ToolDefinition, WorkspaceBinding } from "../types";
import { agentContextWindow, agentSendBudget, memoryWindow } from "./agent_window";
import { agentSystemPrompt } from "./prompt";
import type { AgentTransport } from "./transport";
import { chooseHermesTools, withoutScreenTool } from "./turn_tools";

/** Makes the built-in engine serve the model before the first call; a failure only gets logged. */
export async function prepareEngine(model: string): Promise<void> {
  const { providerId, entryId } = parseModelKey(model);
  if (providerId !== "openai" || entryId) return;
  try {
    await clientHooks().ensureEngineModel(model);
  } catch (error) {
    logger.warn("[agent] the built-in engine could not be prepared for the model", { model, error: errorMessage(error) });
  }
}

/** `thinking` as sent to a thinking model (absent for Gemma 3 and 4 when off) and whether reasoning is shown. */
export function agentThinking(model: string): { thinking: boolean | undefined; keepReasoning: boolean } {
  const { modelId } = parseModelKey(model);
  const record = modelRecord(model);
  return thinkingSwitch({
    thinkingEnabled: useSettingsStore.getState().settings.thinkingEnabled === true,
    thinkMode: record?.thinkMode,
    hasEntry: Boolean(record),
    thinksByName: supportsThinking(modelId),
    isGemma3or4: isGemmaModel(modelId) && /gemma-?[34]/i.test(modelId),
  });
}

/** The fan-out directive when the text asks for a number of background agents. */
export function fanoutMessage(text: string): string | null {
  const request = parseFanoutRequest(text);
  if (!request) return null;
  const models = useModelStore.getState().models.map((row) => ({ name: row.name, model: row.model, displayName: (row as { displayName?: string }).displayName }));
  const resolved = request.modelPhrase ? resolveRequestedModel(request.modelPhrase, models) : null;
  return fanoutDirective(request, resolved?.name ?? null, models.map((row) => row.name));
}

export interface PromptInput {
  conversationId: string;
  /** The conversation as the turn began (used when the store no longer has it). */
  conversation: Conversation;
  assistantId: string;
  /** The turn's user message, before which a compaction notice goes. */
  userMessageId: string;
  model: string;
  transport: AgentTransport;
  text: string;
  registry: ToolRegistry;
  permissions: Permissions;
  /** The tools left after permissions, curated names and read-only filtering. */
  tools: readonly ToolDefinition[];
  workspace: WorkspaceBinding | null;
  chatToolsMode?: boolean;
  /** Create turns leave the media tools out of the chat-tools prompt. */
  mediaOff?: boolean;
  extraSystem?: string;
  /** The tools were already chosen for this turn (the coding agent's own choice). */
  toolsChosen?: boolean;
  /** The turn belongs to a voice conversation. */
  voice?: boolean;
  /** Another agent's own system prompt in place of the agent prompt (the coding agent). */
  ownSystemPrompt?: (input: { tools: readonly ToolDefinition[]; hermesToolPrompt?: string }) => string;
}

export interface PreparedPrompt {
  /** The tools the turn may run: permitted, curated, read-only filtered, screen rule applied. */
  allowed: ToolDefinition[];
  /** The tools offered to the model (for prompt-based models, the relevant ones among `allowed`). */
  tools: ToolDefinition[];
  systemPrompt: string;
  history: ChatMessage[];
}

export async function prepareAgentPrompt(input: PromptInput): Promise<PreparedPrompt> {
  const { conversationId, model, transport } = input;
  const settings = useSettingsStore.getState().settings;
  const conversationNow = () => useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  const conversation = conversationNow() ?? input.conversation;
  const registered = input.registry.getAll().map((tool) => tool.name);
  const allowed = withoutScreenTool(input.tools, model, registered, input.voice === true);
  const hermes = transport.format === "hermes_xml";
  const tools = hermes && !input.toolsChosen ? await chooseHermesTools(input.text, allowed, input.permissions, settings.smallModelMode === true) : allowed;

  const window = await agentContextWindow(model);
  const terseMode = (settings.cavemanMode ?? "off") as CavemanMode;
  const hermesToolPrompt = hermes ? buildToolPrompt(input.registry.toHermesToolDefs(tools)) : undefined;
  const systemPrompt = input.ownSystemPrompt ? input.ownSystemPrompt({ tools, hermesToolPrompt }) : await fullAgentPrompt();
  async function fullAgentPrompt(): Promise<string> {
    const documents = await documentBlock(conversationId, input.text);
    if (documents.sources.length) useChatStore.getState().updateMessageSources(conversationId, input.assistantId, documents.sources);
    return agentSystemPrompt({
      persona: conversation.systemPrompt ?? "",
      tools,
      hermesToolPrompt,
      form: input.chatToolsMode ? "chat" : settings.smallModelMode ? "lean" : "full",
      mediaOff: input.mediaOff,
      documentBlock: documents.block,
      memoryBlock: await memoryBlock(conversation, input.text, memoryWindow(window)),
      extraSystem: [sendHandOffs().createNote?.(conversationId, model, input.text), input.extraSystem?.trim(), standingGoalSection(conversationId).trim()]
        .filter(Boolean)
        .join("\n\n"),
      extraFolders: input.workspace?.extraPaths ?? [],
      responseStyle: terseMode === "off" ? undefined : CAVEMAN_PROMPTS[terseMode],
    });
  }

  await autoCompactIfNeeded({ conversationId, model, window: agentSendBudget(model, window, 0, 0), noticeBefore: input.userMessageId }).catch((error) =>
    logger.warn("[agent] the automatic compaction check failed", { error: errorMessage(error) }),
  );
  const current = conversationNow() ?? conversation;
  const history = buildHistory({
    conversation: current,
    systemPrompt,
    exclude: new Set([input.assistantId]),
    keepHidden: true,
    terseReminder: terseReminder(terseMode),
  });
  return { allowed, tools, systemPrompt, history };
}

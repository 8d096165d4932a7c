// What happens to a message from the composer: the routing list (mode
// mismatch, /compact, hand-offs, the local-files hint, group turns, the plain
// turn), regenerate and edit through the conversation's versions, and Stop.
import { useAgentModeStore } from "../../agent/agent_mode_store";
import { logger } from "../../bridge/logger";
import { isCloudModelKey, useModelStore } from "../../models";
import { clearConversationStopped, markConversationStopped, useRunStore } from "../../runs/run_store";
import { AGENT_FOR_LOCAL_FILES_HINT, useHintStore } from "../../hints";
import { runAgentSlashCommand, stopLoop } from "../../slash";
import { useSettingsStore } from "../../stores/settings_store";
import { runCompactCommand, parseCompactCommand } from "../compaction";
import { isGroupChat, useChatStore, type Message } from "../store";
import { runGroupTurn } from "./group_turn";
import { isCreateMedia } from "../create/default_tool_env";
import { sendHandOffs } from "./hand_offs";
import { isTurnInFlight } from "./in_flight";
import { LOCAL_FILES_HINT, asksToReadLocalFiles } from "./local_files_hint";
import { runPlainTurn, type TurnHooks } from "./plain_turn";
import type { TurnInput } from "./turn_input";

const CREATE_SUFFIX = "[Attached for Create: ";

// A cloud model in local mode or a local model in cloud mode.
export function modelMismatchesMode(model: string): boolean {
  const cloudMode = useSettingsStore.getState().settings.appMode === "cloud";
  return cloudMode !== isCloudModelKey(model);
}

function showLocalFilesHint(): void {
  useHintStore.getState().show({ id: AGENT_FOR_LOCAL_FILES_HINT, text: LOCAL_FILES_HINT, ton: "ruhig" });
}

export async function sendMessage(input: TurnInput, hooks: TurnHooks = {}): Promise<void> {
  const models = useModelStore.getState();
  const model = models.activeModel;
  const chat = useChatStore.getState();
  const active = chat.getActiveConversation() ?? null;
  const activeId = active?.id ?? null;

  if (model && modelMismatchesMode(model)) {
    models.setActiveModel(null);
    return;
  }
  if (parseCompactCommand(input.text)) {
    await runCompactCommand({ conversationId: activeId ?? "", model: model ?? "", text: input.text });
    return;
  }
  // A new run starts: a Stop pressed before no longer holds back what it starts.
  if (activeId) clearConversationStopped(activeId);
  const handOffs = sendHandOffs();
  if (handOffs.createTurn && (await handOffs.createTurn(activeId, input))) return;
  if (activeId && useAgentModeStore.getState().isActive(activeId)) {
    useHintStore.getState().dismiss(AGENT_FOR_LOCAL_FILES_HINT);
    if (await runAgentSlashCommand(activeId, input)) return;
  }
  if (handOffs.agentTurn && (await handOffs.agentTurn(activeId, input))) return;
  if (asksToReadLocalFiles(input.text) && activeId) showLocalFilesHint();
  if (active && isGroupChat(active)) {
    await runGroupTurn(active, input, hooks.schedule);
    return;
  }
  if (!model) return;
  if (handOffs.toolIntentTurn && (await handOffs.toolIntentTurn(activeId, input, model))) return;
  if (handOffs.createToolsTurn && (await handOffs.createToolsTurn(activeId, input, model))) return;
  const result = await runPlainTurn(model, input, hooks);
  if (result && asksToReadLocalFiles(input.text) && !activeId) showLocalFilesHint();
}

// Regenerate and edit may run: a model that fits the mode, no turn of the
// conversation in flight and no Create order running.
function mayResend(conversationId: string): boolean {
  const model = useModelStore.getState().activeModel;
  if (!model || modelMismatchesMode(model)) return false;
  if (isTurnInFlight(conversationId)) return false;
  if (sendHandOffs().createOrderRunning?.(conversationId)) return false;
  return true;
}

function typedText(message: Message): string {
  if (message.displayContent !== undefined && (message.files?.length || message.displayContent.startsWith("/"))) {
    return message.displayContent;
  }
  const at = message.content.indexOf(CREATE_SUFFIX);
  return at >= 0 ? message.content.slice(0, at).trimEnd() : message.content;
}

async function resendFrom(conversationId: string, userMessage: Message, text: string, hooks: TurnHooks): Promise<void> {
  const chat = useChatStore.getState();
  const anchor = chat.forkFrom(conversationId, userMessage.id);
  if (anchor === null) return;
  try {
    chat.setActiveConversation(conversationId);
    const media = (userMessage.media ?? []).filter(isCreateMedia);
    await sendMessage({ text, images: userMessage.images, files: userMessage.files, ...(media.length ? { media } : {}) }, hooks);
  } finally {
    useChatStore.getState().restoreEmptyFork(conversationId, anchor);
  }
}

export async function regenerateMessage(conversationId: string, messageId: string, hooks: TurnHooks = {}): Promise<boolean> {
  if (!mayResend(conversationId)) return false;
  const conversation = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  if (!conversation) return false;
  const at = conversation.messages.findIndex((message) => message.id === messageId);
  if (at < 0) return false;
  let userMessage: Message | undefined;
  for (let index = at; index >= 0; index -= 1) {
    if (conversation.messages[index].role === "user") {
      userMessage = conversation.messages[index];
      break;
    }
  }
  if (!userMessage) return false;
  if (userMessage.hidden && userMessage.content.startsWith("[Create report]")) {
    // A hidden Create report is re-sent by Create itself, as a hidden turn, when it is available.
    const resend = sendHandOffs().createReportTurn;
    if (!resend) return false;
    const chat = useChatStore.getState();
    const anchor = chat.forkFrom(conversationId, userMessage.id);
    if (anchor === null) return false;
    try {
      chat.setActiveConversation(conversationId);
      return await resend(conversationId, userMessage.content);
    } finally {
      useChatStore.getState().restoreEmptyFork(conversationId, anchor);
    }
  }
  await resendFrom(conversationId, userMessage, typedText(userMessage), hooks);
  return true;
}

export async function editAndResend(conversationId: string, messageId: string, text: string, hooks: TurnHooks = {}): Promise<boolean> {
  if (!mayResend(conversationId)) return false;
  const conversation = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  const message = conversation?.messages.find((entry) => entry.id === messageId);
  if (!message || message.role !== "user") return false;
  await resendFrom(conversationId, message, text, hooks);
  return true;
}

export function stopGeneration(): void {
  const id = useChatStore.getState().activeConversationId;
  if (!id) return;
  markConversationStopped(id);
  stopLoop(id);
  try {
    sendHandOffs().stopAgent?.(id);
  } catch (error) {
    logger.warn("[chat] stopping the agent failed", { error });
  }
  try {
    sendHandOffs().stopRender?.(id);
  } catch (error) {
    logger.warn("[chat] stopping the render failed", { error });
  }
  useRunStore.getState().abortConversation(id);
}

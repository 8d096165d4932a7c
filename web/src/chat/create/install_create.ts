// Create in chat joined to the send path: the Create tools registered while
// Create is on, short replies that approve or stop an order, the chat-tools
// turn with only the Create tools, the note of the system prompt, the
// reports as hidden turns, the gallery copy and the catch-up after a reload.
import { CREATE_TOOL_DEFINITIONS } from "../../agent/catalogue";
import { getToolRegistry } from "../../agent/tool_layer";
import { isAgentRunningFor, runAgentTurn } from "../../agent/loop/run_agent";
import { CREATE_TOOL_NAMES } from "../../cloud";
import { useModelStore } from "../../models/model_store";
import { newMessageId, conversationForTurn } from "../send/plain_turn";
import type { TurnInput } from "../send/turn_input";
import { setSendHandOffs } from "../send/hand_offs";
import { useChatStore } from "../store";
import { createIsOn, createNoteFor } from "./create_state";
import { runCreateOptions } from "./create_options_tool";
import { runCreateOrder } from "./create_order_tool";
import { defaultCreateToolEnv } from "./default_tool_env";
import { applyShortReply, pendingOrderOf, scheduleCatchUp, setCreateReporter, syncOrderGallery, type CreateReport } from "./order_actions";
import { useCreateOrderStore } from "./order_store";
import { shortReplyAction } from "./short_reply";

const EXECUTORS = {
  create_options: runCreateOptions,
  create_order: runCreateOrder,
} as const;

/** Puts the Create tools into the registry, or takes them out. */
export function syncCreateTools(on: boolean): void {
  const registry = getToolRegistry();
  for (const definition of CREATE_TOOL_DEFINITIONS) {
    const name = definition.name as keyof typeof EXECUTORS;
    if (!on) {
      registry.withdrawBuiltin(name);
    } else if (!registry.getToolByName(name)) {
      registry.registerBuiltin(definition, (args, ctx) => EXECUTORS[name](args, defaultCreateToolEnv(ctx.conversationId ?? null)));
    }
  }
}

const CREATE_TURN = { chatToolsMode: true, curatedTools: CREATE_TOOL_NAMES, createTools: true } as const;

const hasAttachments = (input: TurnInput) => (input.images?.length ?? 0) > 0 || (input.files?.length ?? 0) > 0 || (input.media?.length ?? 0) > 0;

/** The send's Create step: the tools follow Create's state; a short reply to a pending order is answered here. */
export async function createTurn(conversationId: string | null, input: TurnInput): Promise<boolean> {
  const on = createIsOn(conversationId, useModelStore.getState().activeModel);
  syncCreateTools(on);
  if (!on || !conversationId || hasAttachments(input)) return false;
  const conversation = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  const order = conversation ? pendingOrderOf(conversation.messages) : undefined;
  const action = order ? shortReplyAction(input.text, order.state) : null;
  if (!order || !action) return false;
  useChatStore.getState().addMessage(conversationId, { id: newMessageId(), role: "user", content: input.text, timestamp: Date.now() });
  applyShortReply(order, action);
  return true;
}

/** With Create on, a turn nothing else took goes to the model with only the Create tools. */
export async function createToolsTurn(conversationId: string | null, input: TurnInput, model: string): Promise<boolean> {
  if (!createIsOn(conversationId, model)) return false;
  const id = conversationId ?? conversationForTurn(model)?.id;
  if (!id) return false;
  await runAgentTurn(id, input.text, { ...CREATE_TURN, images: input.images, files: input.files, media: input.media, displayContent: input.displayText });
  return true;
}

function addHiddenNote(conversationId: string, text: string): void {
  useChatStore.getState().addMessage(conversationId, { id: newMessageId(), role: "user", content: text, hidden: true, timestamp: Date.now() });
}

/**
 * A report: an answer becomes a hidden Create turn of the active
 * conversation while Create is on there; otherwise, and for notes, it waits
 * as a hidden message that the next turn carries to the model.
 */
export async function deliverCreateReport(report: CreateReport): Promise<void> {
  const chat = useChatStore.getState();
  const model = useModelStore.getState().activeModel;
  const asTurn =
    report.kind === "answer" &&
    chat.activeConversationId === report.conversationId &&
    !!model &&
    createIsOn(report.conversationId, model) &&
    !isAgentRunningFor(report.conversationId);
  if (!asTurn) {
    addHiddenNote(report.conversationId, report.text);
    return;
  }
  syncCreateTools(true);
  await runAgentTurn(report.conversationId, report.text, { ...CREATE_TURN, hiddenUser: true });
}

/** A report sent again (regenerate): a hidden Create turn while Create is on. */
export async function createReportTurn(conversationId: string, text: string): Promise<boolean> {
  const model = useModelStore.getState().activeModel;
  if (!model || !createIsOn(conversationId, model)) return false;
  syncCreateTools(true);
  await runAgentTurn(conversationId, text, { ...CREATE_TURN, hiddenUser: true });
  return true;
}

const orderRunning = (conversationId: string) => {
  const store = useCreateOrderStore.getState();
  return store.ordersFor(conversationId).some((order) => store.isRunning(order.id));
};

let installed = false;

export function installCreateInChat(): void {
  if (installed) return;
  installed = true;
  setSendHandOffs({
    createTurn,
    createToolsTurn,
    createNote: (conversationId, model, text) => createNoteFor(conversationId, model, text),
    createReportTurn,
    createOrderRunning: orderRunning,
  });
  setCreateReporter((report) => void deliverCreateReport(report));
  useCreateOrderStore.subscribe(syncOrderGallery);
  const afterLoad = () => {
    syncOrderGallery();
    scheduleCatchUp();
  };
  if (useCreateOrderStore.persist.hasHydrated()) afterLoad();
  else useCreateOrderStore.persist.onFinishHydration(afterLoad);
}

export function resetCreateInstallForTests(): void {
  installed = false;
}

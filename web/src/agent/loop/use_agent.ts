// The agent loop as the chat uses it: the send pipeline's hand-offs and the
// hook with the pending approval of the active conversation.
import { useSyncExternalStore } from "react";
import { sendHandOffs, setSendHandOffs } from "../../chat/send/hand_offs";
import { conversationForTurn } from "../../chat/send/plain_turn";
import type { TurnInput } from "../../chat/send/turn_input";
import { useModelStore } from "../../models/model_store";
import { useChatStore } from "../../chat/store";
import { useAgentLoopStore } from "../../runs/run_store";
import { useAgentModeStore } from "../agent_mode_store";
import { dequeueApproval, headApproval, subscribeApprovals, type PendingToolCall } from "../approval_queue";
import { setSlashAgentRunner, type LoopEndReason } from "../../slash/agent_runner";
import { isAgentRunningFor, runAgentTurn, stopAgentRun, type AgentTurnOptions } from "./run_agent";
import { installComputerTools } from "../../computer/tools";
import { installAgentRender } from "../../handoff/agent_render/register";
import { installMemoryExtraction } from "../../memory/auto_extract";
import { imageFeedbackBuilder } from "../image_feedback";
import { registerVisionFeedbackBuilder } from "./vision_feedback";

// The error codes after which a /loop stops instead of running another pass.
const LOOP_END_CODES: Record<string, LoopEndReason> = {
  credits_exhausted: "credits",
  signed_out: "signed_out",
  flash_timeout: "flash_timeout",
};

export async function sendAgentMessage(conversationId: string, text: string, options: AgentTurnOptions = {}): Promise<void> {
  await runAgentTurn(conversationId, text, options);
}

/** Answers the head of a conversation's approval queue. */
export function answerApproval(conversationId: string, approved: boolean): boolean {
  const request = dequeueApproval(conversationId);
  if (!request) return false;
  request.resolve(approved);
  return true;
}

/** Fills the send pipeline's agent hand-offs; agent-mode conversations go to the agent. */
export function installAgentLoop(): void {
  installComputerTools();
  installAgentRender();
  // The agent sees the images it generates, and finished turns feed the memory.
  registerVisionFeedbackBuilder(imageFeedbackBuilder(), "image");
  installMemoryExtraction();
  if (sendHandOffs().agentTurn) return;
  setSendHandOffs({
    agentTurn: async (conversationId: string | null, input: TurnInput) => {
      if (!conversationId || !useAgentModeStore.getState().isActive(conversationId)) return false;
      await runAgentTurn(conversationId, input.text, { images: input.images, files: input.files, media: input.media, displayContent: input.displayText });
      return true;
    },
    stopAgent: stopAgentRun,
  });
  // Slash commands and /loop passes start their turns here; a pass that ends
  // tells the loop how, so it can go on or stop.
  setSlashAgentRunner(async (conversationId, text, options) => {
    const result = await runAgentTurn(conversationId, text, {
      displayContent: options.displayContent,
      readOnly: options.readOnly,
      files: options.files,
      images: options.images,
      loop: options.loop,
    });
    if (!result) return;
    const endReason = result.errorCode ? LOOP_END_CODES[result.errorCode] : undefined;
    return endReason ? { answer: result.answer, endReason } : { answer: result.answer };
  });
}

export interface UseAgent {
  sendAgentMessage: (text: string, options?: AgentTurnOptions) => Promise<void>;
  stopAgent: (conversationId?: string) => void;
  approveToolCall: () => void;
  rejectToolCall: () => void;
  isAgentRunning: boolean;
  pendingApproval: PendingToolCall | null;
}

export function usePendingApproval(conversationId: string | null): PendingToolCall | null {
  return useSyncExternalStore(subscribeApprovals, () => (conversationId ? headApproval(conversationId) : null));
}

export function useAgent(): UseAgent {
  const activeId = useChatStore((state) => state.activeConversationId);
  const pendingApproval = usePendingApproval(activeId);
  const looping = useAgentLoopStore((state) => (activeId ? Boolean(state.loops[activeId]) : false));
  const generating = useChatStore(() => (activeId ? isAgentRunningFor(activeId) : false));
  return {
    sendAgentMessage: async (text, options) => {
      // Without a conversation the turn opens one with the active persona's prompt.
      const model = options?.model ?? useModelStore.getState().activeModel;
      const id = activeId ?? (model ? conversationForTurn(model)?.id : undefined);
      if (id) await sendAgentMessage(id, text, options);
    },
    stopAgent: (conversationId) => {
      const id = conversationId ?? activeId;
      if (id) stopAgentRun(id);
    },
    approveToolCall: () => void (activeId && answerApproval(activeId, true)),
    rejectToolCall: () => void (activeId && answerApproval(activeId, false)),
    isAgentRunning: looping || generating,
    pendingApproval,
  };
}

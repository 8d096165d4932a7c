// The chat view's hook: send, stop, regenerate and edit, with the
// generating and model-loading flags.
import { useCallback, useState } from "react";
import { answerApproval, usePendingApproval } from "../../agent/loop/use_agent";
import type { PendingToolCall } from "../../agent/approval_queue";
import { useAgentLoopStore, useRunStore } from "../../runs/run_store";
import { useChatStore } from "../store";
import type { TurnInput } from "./plain_turn";
import { editAndResend, regenerateMessage, sendMessage, stopGeneration } from "./send_message";

export interface UseChat {
  sendMessage: (text: string, images?: TurnInput["images"], files?: TurnInput["files"]) => Promise<void>;
  stopGeneration: () => void;
  isGenerating: boolean;
  isLoadingModel: boolean;
  regenerateMessage: (conversationId: string, messageId: string) => Promise<boolean>;
  editAndResend: (conversationId: string, messageId: string, text: string) => Promise<boolean>;
  /** The agent loop's members. */
  isAgentRunning: boolean;
  pendingApproval: PendingToolCall | null;
  approveToolCall: () => void;
  rejectToolCall: () => void;
}

export function useChat(): UseChat {
  const [streaming, setStreaming] = useState(0);
  const [isLoadingModel, setLoadingModel] = useState(false);
  const activeId = useChatStore((state) => state.activeConversationId);
  const storeGenerating = useRunStore((state) => (activeId ? state.generating[activeId] === true : false));
  const agentRunning = useAgentLoopStore((state) => (activeId ? Boolean(state.loops[activeId]) : false));
  const hooks = { setLoadingModel };
  const pendingApproval = usePendingApproval(activeId);

  const track = useCallback(async <T,>(work: () => Promise<T>): Promise<T> => {
    setStreaming((count) => count + 1);
    try {
      return await work();
    } finally {
      setStreaming((count) => count - 1);
    }
  }, []);

  return {
    sendMessage: (text, images, files) => track(() => sendMessage({ text, images, files }, hooks)),
    stopGeneration,
    isGenerating: streaming > 0 || storeGenerating || agentRunning,
    isLoadingModel,
    regenerateMessage: (conversationId, messageId) => track(() => regenerateMessage(conversationId, messageId, hooks)),
    editAndResend: (conversationId, messageId, text) => track(() => editAndResend(conversationId, messageId, text, hooks)),
    isAgentRunning: agentRunning,
    pendingApproval,
    approveToolCall: () => void (activeId && answerApproval(activeId, true)),
    rejectToolCall: () => void (activeId && answerApproval(activeId, false)),
  };
}

// The chat view's hook: send, stop, regenerate and edit, with the
// generating and model-loading flags.
import { useCallback, useState } from "react";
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
  /** The agent loop's members; quiet until the agent loop is part of the chat. */
  isAgentRunning: boolean;
  pendingApproval: null;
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
    pendingApproval: null,
    approveToolCall: () => undefined,
    rejectToolCall: () => undefined,
  };
}

// The chat view's hook: send, stop, regenerate and edit, with the
// generating and model-loading flags.
import { useCallback, useState } from "react";
import { answerApproval, usePendingApproval } from "../../agent/loop/use_agent";
import type { PendingToolCall } from "../../agent/approval_queue";
import { useAgentLoopStore, useRunStore } from "../../runs/run_store";
import { useChatStore } from "../store";
import type { TurnInput } from "./turn_input";
import { editAndResend, regenerateMessage, sendMessage, stopGeneration } from "./send_message";

export interface UseChat {
  sendMessage: (text: string, images?: TurnInput["images"], files?: TurnInput["files"], media?: TurnInput["media"]) => Promise<void>;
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

// Sends under way, by the conversation that was active when each started
// ("" when none was): another conversation's composer stays free, so its
// turn can queue for the local model behind them.
type InFlight = Readonly<Record<string, number>>;

function counted(inFlight: InFlight, conversationId: string, step: number): InFlight {
  const next = { ...inFlight, [conversationId]: (inFlight[conversationId] ?? 0) + step };
  if (next[conversationId] <= 0) delete next[conversationId];
  return next;
}

export function useChat(): UseChat {
  const [inFlight, setInFlight] = useState<InFlight>({});
  const [isLoadingModel, setLoadingModel] = useState(false);
  const activeId = useChatStore((state) => state.activeConversationId);
  const storeGenerating = useRunStore((state) => (activeId ? state.generating[activeId] === true : false));
  const agentRunning = useAgentLoopStore((state) => (activeId ? Boolean(state.loops[activeId]) : false));
  const hooks = { setLoadingModel };
  const pendingApproval = usePendingApproval(activeId);

  const track = useCallback(async <T,>(conversationId: string, work: () => Promise<T>): Promise<T> => {
    setInFlight((current) => counted(current, conversationId, 1));
    try {
      return await work();
    } finally {
      setInFlight((current) => counted(current, conversationId, -1));
    }
  }, []);

  return {
    sendMessage: (text, images, files, media) =>
      track(useChatStore.getState().activeConversationId ?? "", () => sendMessage({ text, images, files, ...(media?.length ? { media } : {}) }, hooks)),
    stopGeneration,
    isGenerating: (inFlight[activeId ?? ""] ?? 0) > 0 || storeGenerating || agentRunning,
    isLoadingModel,
    regenerateMessage: (conversationId, messageId) => track(conversationId, () => regenerateMessage(conversationId, messageId, hooks)),
    editAndResend: (conversationId, messageId, text) => track(conversationId, () => editAndResend(conversationId, messageId, text, hooks)),
    isAgentRunning: agentRunning,
    pendingApproval,
    approveToolCall: () => void (activeId && answerApproval(activeId, true)),
    rejectToolCall: () => void (activeId && answerApproval(activeId, false)),
  };
}

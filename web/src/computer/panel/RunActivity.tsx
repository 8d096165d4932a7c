// The activity of the run that controls the computer: the screen task's
// progress, the run's own thoughts, texts and tool calls, and the notice.
import { useAgentActivityStore } from "../../agent/loop/activity_store";
import { useChatStore } from "../../chat/store";
import type { AgentBlock } from "../../chat/store/types";
import { AgentBlocks } from "../../chat/view/AgentBlocks";
import { useComputerUseStore } from "../computer_store";
import { executorState } from "../executor_state";
import { taskLines } from "./panel_logic";

export const NOTHING_YET = "Nothing was done on the screen yet.";

const NO_BLOCKS: readonly AgentBlock[] = [];

/** The conversation whose run controls the computer, if any. */
export function useControllingConversation(): string | null {
  useComputerUseStore((state) => state.working);
  return executorState.currentRun?.conversationId ?? null;
}

function useRunBlocks(conversationId: string | null): readonly AgentBlock[] {
  return useChatStore((state) => {
    if (!conversationId) return NO_BLOCKS;
    const conversation = state.conversations.find((item) => item.id === conversationId);
    const last = conversation?.messages[conversation.messages.length - 1];
    return last?.role === "assistant" ? (last.agentBlocks ?? NO_BLOCKS) : NO_BLOCKS;
  });
}

export function TaskProgressLines() {
  const task = useComputerUseStore((state) => state.task);
  if (!task) return null;
  const [goal, step] = taskLines(task);
  return (
    <div className="text-xs" data-testid="computer-task-progress">
      <div className="font-medium">{goal}</div>
      <div className="opacity-80">{step}</div>
    </div>
  );
}

export function NoticeLine({ dismissable }: { dismissable: boolean }) {
  const notice = useComputerUseStore((state) => state.notice);
  if (!notice) return null;
  return (
    <div className="mt-1 flex items-start gap-2 text-xs text-amber-300" data-testid="computer-notice">
      <span className="flex-1">{notice}</span>
      {dismissable && (
        <button type="button" className="rounded bg-white/10 px-1.5" onClick={() => useComputerUseStore.getState().setNotice(null)}>
          Dismiss note
        </button>
      )}
    </div>
  );
}

export function RunActivity() {
  const conversationId = useControllingConversation();
  const blocks = useRunBlocks(conversationId);
  const task = useComputerUseStore((state) => state.task);
  return (
    <div className="min-h-0 flex-1 space-y-2 overflow-auto" data-testid="computer-activity">
      <TaskProgressLines />
      {blocks.length > 0 ? <AgentBlocks blocks={blocks} /> : !task && <p className="text-xs opacity-70">{NOTHING_YET}</p>}
      <NoticeLine dismissable={false} />
    </div>
  );
}

/** The chat's own activity word for the panel's head. */
export function useRunActivityWord(): string | null {
  const conversationId = useControllingConversation();
  return useAgentActivityStore((state) => (conversationId ? (state.byConversation[conversationId]?.label ?? null) : null));
}

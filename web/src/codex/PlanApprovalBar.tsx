// The bar under a plan written in plan mode: approving it sends the
// approval in the mode the conversation had before plan mode.
import { useCodexStore } from "../agent/stores/codex_store";
import { PLAN_BAR_TEXTS } from "./codex_texts";
import { approveCodexPlan } from "./use_codex_agent";

export function PlanApprovalBar({ conversationId }: { conversationId: string }) {
  const approval = useCodexStore((state) => state.planApprovalByConversation[conversationId]);
  if (!approval) return null;
  const firstLine = approval.planText.split("\n").find((line) => line.trim()) ?? "";
  return (
    <div className="m-2 flex items-center gap-2 rounded border border-emerald-400/50 bg-emerald-400/10 p-2 text-xs" data-testid="plan-approval-bar">
      <div className="min-w-0 flex-1">
        <strong>{PLAN_BAR_TEXTS.title}</strong>
        <div className="truncate opacity-70" title={approval.planText}>
          {firstLine}
        </div>
      </div>
      <button type="button" className="rounded bg-emerald-500 px-2 py-0.5 text-black" onClick={() => void approveCodexPlan(conversationId)}>
        {PLAN_BAR_TEXTS.approve}
      </button>
      <button type="button" className="rounded border border-white/20 px-2 py-0.5" onClick={() => useCodexStore.getState().setPlanApproval(conversationId, null)}>
        {PLAN_BAR_TEXTS.dismiss}
      </button>
    </div>
  );
}

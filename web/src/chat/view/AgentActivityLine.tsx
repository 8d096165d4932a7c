// One line under the messages while an agent runs: waiting to retry,
// compacting older steps, or the tool whose arguments are streaming in.
import { toolActivityLabel } from "../../agent/catalogue";
import { useAgentActivityStore, type AgentActivity } from "../../agent/loop/activity_store";

export function agentActivityText(activity: AgentActivity): string {
  if (activity.kind === "tool") return activity.detail ? `${toolActivityLabel(activity.label)} (${activity.detail})` : toolActivityLabel(activity.label);
  return activity.detail ? `${activity.label}: ${activity.detail}` : activity.label;
}

export function AgentActivityLine({ conversationId }: { conversationId: string }) {
  const activity = useAgentActivityStore((state) => state.byConversation[conversationId]);
  if (!activity || !activity.label) return null;
  return (
    <div role="status" data-testid="agent-activity" className="px-4 text-xs opacity-70">
      {agentActivityText(activity)}…
    </div>
  );
}

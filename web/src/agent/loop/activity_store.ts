// What the agent is doing right now, per conversation, for the activity line:
// waiting to retry, compacting, or the tool whose arguments are streaming.
import { create } from "zustand";

export interface AgentActivity {
  label: string;
  detail?: string;
  kind?: "retrying" | "compacting" | "tool";
}

interface AgentActivityState {
  byConversation: Record<string, AgentActivity>;
  set: (conversationId: string, activity: AgentActivity | null) => void;
}

export const useAgentActivityStore = create<AgentActivityState>()((set, get) => ({
  byConversation: {},
  set: (conversationId, activity) => {
    const next = { ...get().byConversation };
    if (activity) next[conversationId] = activity;
    else delete next[conversationId];
    set({ byConversation: next });
  },
}));

/** "<n>" characters, or "<k> kB" from 1 kB on. */
export function streamingSizeText(chars: number): string {
  return chars >= 1024 ? `${Math.floor(chars / 1024)} kB` : String(chars);
}

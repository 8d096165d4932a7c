// The standing goal of a conversation: set with "/goal", kept in web storage,
// and added to the end of every agent prompt of that conversation.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";

export const GOAL_KEY = "velto-ai-agent-goal";
export const GOAL_MAX_CHARS = 500;

export interface StandingGoal {
  text: string;
  setAt: number;
}

interface GoalData {
  goals: Record<string, StandingGoal>;
}

interface GoalState extends GoalData {
  setGoal: (conversationId: string, text: string) => StandingGoal;
  clearGoal: (conversationId: string) => boolean;
  goalFor: (conversationId: string) => StandingGoal | undefined;
}

function cleanGoals(raw: unknown): Record<string, StandingGoal> {
  const goals: Record<string, StandingGoal> = {};
  if (!raw || typeof raw !== "object") return goals;
  for (const [id, entry] of Object.entries(raw as Record<string, unknown>)) {
    if (!entry || typeof entry !== "object") continue;
    const { text, setAt } = entry as { text?: unknown; setAt?: unknown };
    if (typeof text !== "string") continue;
    const trimmed = text.trim().slice(0, GOAL_MAX_CHARS).trim();
    if (!trimmed) continue;
    goals[id] = { text: trimmed, setAt: typeof setAt === "number" && Number.isFinite(setAt) ? setAt : 0 };
  }
  return goals;
}

export const useGoalStore = create<GoalState>()(
  persist(
    (set, get) => ({
      goals: {},
      setGoal: (conversationId, text) => {
        const goal = { text: text.trim().slice(0, GOAL_MAX_CHARS).trim(), setAt: Date.now() };
        set({ goals: { ...get().goals, [conversationId]: goal } });
        return goal;
      },
      clearGoal: (conversationId) => {
        if (!(conversationId in get().goals)) return false;
        const goals = { ...get().goals };
        delete goals[conversationId];
        set({ goals });
        return true;
      },
      goalFor: (conversationId) => get().goals[conversationId],
    }),
    {
      name: GOAL_KEY,
      storage: quotaStorage<GoalData>(),
      partialize: (state): GoalData => ({ goals: state.goals }),
      merge: (persisted, current) => ({
        ...current,
        goals: cleanGoals((persisted as Partial<GoalData> | undefined)?.goals),
      }),
    },
  ),
);

export const GOAL_TEXTS = {
  current: "Current goal:",
  currentTail: "Use /goal clear to drop it, or /goal <new objective> to replace it.",
  none: "No goal set for this session. Use /goal <objective> to set one and it will steer every following turn.",
  cleared: "Goal cleared. Following turns go back to taking each request on its own.",
  nothingToClear: "There was no goal to clear.",
  set: "Goal set:",
  trimmed: "Trimmed to 500 characters so it fits in every prompt. ",
  setTail: "Every following turn in this session will see it. /goal clear drops it.",
} as const;

const CLEAR_WORDS = new Set(["clear", "off", "none", "reset"]);

/** Carries out "/goal <args>" for a conversation and answers with the reply the chat shows. */
export function answerGoalCommand(conversationId: string, args: string): string {
  const store = useGoalStore.getState();
  const value = args.trim();
  if (!value) {
    const goal = store.goalFor(conversationId);
    return goal ? `${GOAL_TEXTS.current}\n\n${goal.text}\n\n${GOAL_TEXTS.currentTail}` : GOAL_TEXTS.none;
  }
  if (CLEAR_WORDS.has(value.toLowerCase())) {
    return store.clearGoal(conversationId) ? GOAL_TEXTS.cleared : GOAL_TEXTS.nothingToClear;
  }
  const goal = store.setGoal(conversationId, value);
  const trimmed = value.length > GOAL_MAX_CHARS ? GOAL_TEXTS.trimmed : "";
  return `${GOAL_TEXTS.set}\n\n${goal.text}\n\n${trimmed}${GOAL_TEXTS.setTail}`;
}

export const GOAL_HEADING = "## Standing goal";
const GOAL_LEAD = "The user set this objective for this session:";
const GOAL_KEEP =
  "Keep it in view. When a step moves toward it, say which part it moved. If the current request pulls away from it, do the request anyway and note the tension in one line. Do not announce the goal back to the user every turn.";

/** The block every agent prompt of the conversation ends with ("" without a goal). */
export function standingGoalSection(conversationId: string): string {
  const goal = useGoalStore.getState().goalFor(conversationId);
  if (!goal) return "";
  return `\n\n${GOAL_HEADING}\n${GOAL_LEAD}\n\n${goal.text}\n\n${GOAL_KEEP}`;
}

/** Appends the standing goal block to an agent system prompt. */
export function withStandingGoal(systemPrompt: string, conversationId: string): string {
  return systemPrompt + standingGoalSection(conversationId);
}

// The hints shown above the composer: one strip per hint id, each in its
// tone, some dismissed by a timer. Nothing is persisted. The hints that belong
// to one conversation go when another conversation becomes the active one.
import { create } from "zustand";
import { useChatStore } from "../chat/store";

/** "ruhig" is the quiet tone; "error" the alarming one. */
export type HintTone = "ruhig" | "error";

export interface HintNotice {
  id: string;
  text: string;
  ton: HintTone;
}

export const AGENT_OUTSIDE_WORKSPACE_HINT = "agent-outside-workspace";
export const AGENT_FOR_LOCAL_FILES_HINT = "agent-for-local-files";
export const BINARY_SUMMARY_ONLY_HINT = "binary-summary-only";
export const FILE_CUT_HINT = "file-cut";

/** Hints about the conversation that was active when they were raised. */
export const CONVERSATION_HINTS: ReadonlyArray<string> = [
  AGENT_OUTSIDE_WORKSPACE_HINT,
  AGENT_FOR_LOCAL_FILES_HINT,
  BINARY_SUMMARY_ONLY_HINT,
  FILE_CUT_HINT,
];

interface HintState {
  notices: HintNotice[];
  /** Shows a hint (replacing one with the same id); `autoDismissMs` removes it later. */
  show: (notice: HintNotice, autoDismissMs?: number) => void;
  dismiss: (id: string) => void;
  clear: () => void;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

function stopTimer(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

export const useHintStore = create<HintState>()((set, get) => ({
  notices: [],
  show: (notice, autoDismissMs) => {
    stopTimer(notice.id);
    const others = get().notices.filter((entry) => entry.id !== notice.id);
    set({ notices: [...others, { ...notice }] });
    if (autoDismissMs && autoDismissMs > 0) {
      timers.set(
        notice.id,
        setTimeout(() => {
          timers.delete(notice.id);
          get().dismiss(notice.id);
        }, autoDismissMs),
      );
    }
  },
  dismiss: (id) => {
    stopTimer(id);
    if (!get().notices.some((entry) => entry.id === id)) return;
    set({ notices: get().notices.filter((entry) => entry.id !== id) });
  },
  clear: () => {
    for (const id of [...timers.keys()]) stopTimer(id);
    set({ notices: [] });
  },
}));

let lastActive: string | null = useChatStore.getState().activeConversationId;
useChatStore.subscribe((state) => {
  if (state.activeConversationId === lastActive) return;
  lastActive = state.activeConversationId;
  const hints = useHintStore.getState();
  for (const id of CONVERSATION_HINTS) hints.dismiss(id);
});

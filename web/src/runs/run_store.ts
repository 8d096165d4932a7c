// The in-memory run registry: which conversations generate, how to abort
// each, which run lane each one holds, the armed agent loops, the stopped set
// and the one connection notice of the shell. Nothing here is persisted.
import { create } from "zustand";

export type RunLane = "local" | "cloud";

export interface RunBooking {
  conversationId: string;
  lane: RunLane;
  runToken: string;
  bookedAt: number;
}

interface RunState {
  generating: Record<string, true>;
  aborters: Record<string, () => void>;
  runs: Record<string, RunBooking>;
  setGenerating: (conversationId: string, on: boolean) => void;
  registerAborter: (conversationId: string, abort: () => void) => void;
  clearAborter: (conversationId: string) => void;
  abortConversation: (conversationId: string) => void;
  bookRun: (conversationId: string, lane: RunLane, runToken: string) => void;
  endRun: (conversationId: string, runToken: string) => void;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const next = { ...map };
  delete next[key];
  return next;
}

export const useRunStore = create<RunState>()((set, get) => ({
  generating: {},
  aborters: {},
  runs: {},
  setGenerating: (conversationId, on) => {
    if (!conversationId) return;
    const has = get().generating[conversationId] === true;
    if (has === on) return;
    set({ generating: on ? { ...get().generating, [conversationId]: true } : without(get().generating, conversationId) });
  },
  registerAborter: (conversationId, abort) => {
    if (!conversationId) return;
    set({ aborters: { ...get().aborters, [conversationId]: abort } });
  },
  clearAborter: (conversationId) => {
    if (!conversationId || !(conversationId in get().aborters)) return;
    set({ aborters: without(get().aborters, conversationId) });
  },
  abortConversation: (conversationId) => {
    if (!conversationId) return;
    const abort = get().aborters[conversationId];
    if (abort) {
      try {
        abort();
      } catch {
        // the clean-up below runs regardless
      }
    }
    const state = get();
    if (
      !(conversationId in state.aborters) &&
      !(conversationId in state.generating) &&
      !(conversationId in state.runs)
    )
      return;
    set({
      aborters: without(state.aborters, conversationId),
      generating: without(state.generating, conversationId),
      runs: without(state.runs, conversationId),
    });
  },
  bookRun: (conversationId, lane, runToken) => {
    if (!conversationId) return;
    const earlier = get().runs[conversationId];
    if (earlier && earlier.lane === lane && earlier.runToken === runToken) return;
    const bookedAt = earlier && earlier.lane === lane ? earlier.bookedAt : Date.now();
    set({ runs: { ...get().runs, [conversationId]: { conversationId, lane, runToken, bookedAt } } });
  },
  endRun: (conversationId, runToken) => {
    if (!conversationId) return;
    const booking = get().runs[conversationId];
    if (!booking || booking.runToken !== runToken) return;
    set({ runs: without(get().runs, conversationId) });
  },
}));

// ---- agent loops -------------------------------------------------------------

export interface AgentLoopRecord {
  conversationId: string;
  pass: number;
  cap: number;
  task: string;
  intervalMs: number;
  nextAt: number;
}

interface AgentLoopState {
  loops: Record<string, AgentLoopRecord>;
  start: (loop: AgentLoopRecord) => void;
  clear: (conversationId: string) => void;
}

export const useAgentLoopStore = create<AgentLoopState>()((set, get) => ({
  loops: {},
  start: (loop) => {
    if (!loop.conversationId) return;
    set({ loops: { ...get().loops, [loop.conversationId]: loop } });
  },
  clear: (conversationId) => {
    if (!conversationId || !(conversationId in get().loops)) return;
    set({ loops: without(get().loops, conversationId) });
  },
}));

export function useAgentLoop(conversationId: string): AgentLoopRecord | undefined {
  return useAgentLoopStore((state) => (conversationId ? state.loops[conversationId] : undefined));
}

export function useAnyAgentLoop(): boolean {
  return useAgentLoopStore((state) => Object.keys(state.loops).length > 0);
}

// Settles as `promise` does; afterwards clears the conversation's loop record
// unless `keep` answers true.
export function settleAgentLoop<T>(conversationId: string, promise: Promise<T>, keep?: () => boolean): Promise<T> {
  const settle = () => {
    let kept = false;
    try {
      kept = keep?.() === true;
    } catch {
      kept = false;
    }
    if (!kept) useAgentLoopStore.getState().clear(conversationId);
  };
  return promise.then(
    (value) => {
      settle();
      return value;
    },
    (error) => {
      settle();
      throw error;
    },
  );
}

// ---- stopped conversations ---------------------------------------------------

const stopped = new Set<string>();

export function markConversationStopped(id: string): void {
  if (id) stopped.add(id);
}
export function clearConversationStopped(id: string): void {
  if (id) stopped.delete(id);
}
export function isConversationStopped(id: string): boolean {
  return !!id && stopped.has(id);
}

// ---- connection notice -------------------------------------------------------

export type ConnectionNotice = null | { kind: "offline" } | { kind: "hidden-stopped"; at: number };

interface ConnectionNoticeState {
  notice: ConnectionNotice;
  setNotice: (notice: ConnectionNotice) => void;
  dismiss: () => void;
}

export const useConnectionNoticeStore = create<ConnectionNoticeState>()((set) => ({
  notice: null,
  setNotice: (notice) => set({ notice }),
  dismiss: () => set({ notice: null }),
}));

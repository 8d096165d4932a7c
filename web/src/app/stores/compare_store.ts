// The side-by-side comparison of two models (in memory only).
import { create } from "zustand";

export interface CompareMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
}

export interface CompareStats {
  tokens: number;
  timeMs: number;
  tokensPerSec: number;
}

export interface CompareState {
  isComparing: boolean;
  modelA: string | null;
  modelB: string | null;
  messagesA: CompareMessage[];
  messagesB: CompareMessage[];
  statsA: CompareStats | null;
  statsB: CompareStats | null;
  isStreamingA: boolean;
  isStreamingB: boolean;
  setComparing: (on: boolean) => void;
  setModelA: (model: string | null) => void;
  setModelB: (model: string | null) => void;
  startRound: (userText: string) => void;
  addContentA: (text: string) => void;
  addContentB: (text: string) => void;
  finishA: (content: string, stats: CompareStats | null) => void;
  finishB: (content: string, stats: CompareStats | null) => void;
  stopStreaming: () => void;
  reset: () => void;
}

function appendToLast(messages: CompareMessage[], text: string): CompareMessage[] {
  const last = messages[messages.length - 1];
  if (!last || last.role !== "assistant") return messages;
  return [...messages.slice(0, -1), { ...last, content: last.content + text }];
}

function replaceLast(messages: CompareMessage[], content: string): CompareMessage[] {
  const last = messages[messages.length - 1];
  if (!last || last.role !== "assistant") return messages;
  return [...messages.slice(0, -1), { ...last, content }];
}

export const useCompareStore = create<CompareState>()((set, get) => ({
  isComparing: false,
  modelA: null,
  modelB: null,
  messagesA: [],
  messagesB: [],
  statsA: null,
  statsB: null,
  isStreamingA: false,
  isStreamingB: false,
  setComparing: (on) => set({ isComparing: on }),
  setModelA: (model) => set({ modelA: model }),
  setModelB: (model) => set({ modelB: model }),
  startRound: (userText) => {
    const now = Date.now();
    const user = (side: "a" | "b"): CompareMessage => ({ id: `${side}-${now}-user`, role: "user", content: userText });
    const answer = (side: "a" | "b"): CompareMessage => ({ id: `${side}-${now}`, role: "assistant", content: "" });
    set({
      messagesA: [...get().messagesA, user("a"), answer("a")],
      messagesB: [...get().messagesB, user("b"), answer("b")],
      statsA: null,
      statsB: null,
      isStreamingA: true,
      isStreamingB: true,
    });
  },
  addContentA: (text) => set({ messagesA: appendToLast(get().messagesA, text) }),
  addContentB: (text) => set({ messagesB: appendToLast(get().messagesB, text) }),
  finishA: (content, stats) => set({ messagesA: replaceLast(get().messagesA, content), statsA: stats, isStreamingA: false }),
  finishB: (content, stats) => set({ messagesB: replaceLast(get().messagesB, content), statsB: stats, isStreamingB: false }),
  stopStreaming: () => set({ isStreamingA: false, isStreamingB: false }),
  reset: () => set({ messagesA: [], messagesB: [], statsA: null, statsB: null, isStreamingA: false, isStreamingB: false }),
}));

// The context meter of the chat header, per conversation and in memory only:
// what the last request carried against its send budget.
import { create } from "zustand";

export interface ContextMeter {
  tokens: number;
  /** The send budget the request was measured against. */
  window: number;
  atMessageCount: number;
  trimmedResults: number;
  savedChars: number;
  toolsTokens: number;
}

interface ContextMeterState {
  byConv: Record<string, ContextMeter>;
  setMeter: (convId: string, meter: Partial<ContextMeter> & Pick<ContextMeter, "tokens" | "window">) => void;
  getMeter: (convId: string) => ContextMeter | undefined;
  clearMeter: (convId: string) => void;
}

export const useContextMeterStore = create<ContextMeterState>()((set, get) => ({
  byConv: {},
  setMeter: (convId, meter) =>
    set((state) => ({
      byConv: {
        ...state.byConv,
        [convId]: {
          atMessageCount: 0,
          trimmedResults: 0,
          savedChars: 0,
          toolsTokens: 0,
          ...meter,
        },
      },
    })),
  getMeter: (convId) => get().byConv[convId],
  clearMeter: (convId) =>
    set((state) => {
      if (!(convId in state.byConv)) return state;
      const byConv = { ...state.byConv };
      delete byConv[convId];
      return { byConv };
    }),
}));

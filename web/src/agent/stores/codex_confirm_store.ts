// The coding agent's command confirmation card: one pending request at a
// time, answered by "Run" or "No".
import { create } from "zustand";

export interface CodexConfirmRequest {
  id: string;
  conversationId: string;
  tool: string;
  command: string | null;
  cloud: boolean;
}

interface CodexConfirmState {
  pending: CodexConfirmRequest | null;
  ask: (request: Omit<CodexConfirmRequest, "id">) => Promise<boolean>;
  answer: (id: string, ok: boolean) => void;
  /** Declines what is pending for a conversation (stop, delete). */
  cancel: (conversationId?: string) => void;
}

const waiting = new Map<string, (ok: boolean) => void>();
let counter = 0;

export const useCodexConfirmStore = create<CodexConfirmState>()((set, get) => ({
  pending: null,
  ask: (request) => {
    get().pending && get().answer(get().pending!.id, false);
    counter += 1;
    const id = `confirm-${counter}`;
    return new Promise<boolean>((resolve) => {
      waiting.set(id, resolve);
      set({ pending: { ...request, id } });
    });
  },
  answer: (id, ok) => {
    const resolve = waiting.get(id);
    waiting.delete(id);
    if (get().pending?.id === id) set({ pending: null });
    resolve?.(ok);
  },
  cancel: (conversationId) => {
    const pending = get().pending;
    if (pending && (!conversationId || pending.conversationId === conversationId)) get().answer(pending.id, false);
  },
}));

// One short notice of the shell (an export's outcome), shown until dismissed.
import { create } from "zustand";

interface ShellNoticeState {
  text: string | null;
  show: (text: string) => void;
  dismiss: () => void;
}

export const useShellNoticeStore = create<ShellNoticeState>()((set) => ({
  text: null,
  show: (text) => set({ text }),
  dismiss: () => set({ text: null }),
}));

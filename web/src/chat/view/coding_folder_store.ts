// The working folder each coding conversation picked in the explorer. The
// coding agent reads it from here once it runs in the chat.
import { create } from "zustand";

interface CodingFolderState {
  folders: Record<string, string>;
  setFolder: (conversationId: string, folder: string | null) => void;
}

export const useCodingFolderStore = create<CodingFolderState>()((set) => ({
  folders: {},
  setFolder: (conversationId, folder) =>
    set((state) => {
      const folders = { ...state.folders };
      if (folder) folders[conversationId] = folder;
      else delete folders[conversationId];
      return { folders };
    }),
}));

// Which version's release notes the user has seen ("kh_release_notes"; only
// `lastNotesVersion` is kept), and whether they asked to see them again.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import { noteFor } from "./notes";

export const RELEASE_NOTES_KEY = "kh_release_notes";

interface PersistedNotes {
  lastNotesVersion: string | null;
}

export interface ReleaseNotesState extends PersistedNotes {
  reopened: boolean;
  markNotesSeen(version: string): void;
  reopen(): void;
}

export const useReleaseNotesStore = create<ReleaseNotesState>()(
  persist(
    (set) => ({
      lastNotesVersion: null,
      reopened: false,
      markNotesSeen: (version) => set({ lastNotesVersion: version, reopened: false }),
      reopen: () => set({ reopened: true }),
    }),
    {
      name: RELEASE_NOTES_KEY,
      version: 0,
      storage: quotaStorage<PersistedNotes>(),
      partialize: (state): PersistedNotes => ({ lastNotesVersion: state.lastNotesVersion }),
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as { lastNotesVersion?: unknown };
        return { ...current, lastNotesVersion: typeof stored.lastNotesVersion === "string" ? stored.lastNotesVersion : null };
      },
    },
  ),
);

// The notes show when showing is enabled, this version has a note and the
// last version seen is another one.
export function shouldShowNotes(current: string, lastSeen: string | null, enabled: boolean): boolean {
  return enabled && noteFor(current) !== null && lastSeen !== current;
}

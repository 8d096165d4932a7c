// Which gallery item the stage shows as the result: a new first item becomes
// the shown result, changing the intent clears it, a pick shows the picked
// one; it is drawn only when newer than the moment the source was set.
import { create } from "zustand";
import { useCreateStore, type GalleryItem } from "../create_store";

interface ShownResultState {
  id: string | null;
  show: (id: string | null) => void;
}

export const useShownResultStore = create<ShownResultState>((set) => ({ id: null, show: (id) => set({ id }) }));

let watching = false;

/** Follows the Create store: new first items and intent changes. Idempotent. */
export function watchShownResult(): void {
  if (watching) return;
  watching = true;
  useCreateStore.subscribe((now, before) => {
    if (now.intent !== before.intent) useShownResultStore.getState().show(null);
    const first = now.gallery[0];
    if (first && first.id !== before.gallery[0]?.id && !before.gallery.some((item) => item.id === first.id)) {
      useShownResultStore.getState().show(first.id);
    }
  });
}

export function shownResult(items: readonly GalleryItem[], id: string | null, sourceSetAt: number): GalleryItem | null {
  if (!id) return null;
  const item = items.find((entry) => entry.id === id);
  if (!item) return null;
  return item.createdAt > sourceSetAt ? item : null;
}

export function useShownResult(): GalleryItem | null {
  const id = useShownResultStore((s) => s.id);
  const gallery = useCreateStore((s) => s.gallery);
  const sourceSetAt = useCreateStore((s) => s.sourceSetAt);
  return shownResult(gallery, id, sourceSetAt);
}

// Which result the stage shows: a new first gallery item becomes it, a
// changed intent clears it, and a picked tile shows it (or opens it full
// screen in modes that keep their source on the stage). A result is drawn
// only when it is newer than the moment the source was set.
import { create } from "zustand";
import { useCreateStore, type GalleryItem } from "../create_store";

const SOURCE_INTENTS = new Set(["edit", "removebg", "upscale", "eraser", "animate", "lipsync", "motion", "extend"]);

interface ShownState {
  selectedId: string | null;
  fullScreenId: string | null;
}

export const useShownStore = create<ShownState>(() => ({ selectedId: null, fullScreenId: null }));

let watching = false;

/** Follows the Create store: a new first item is shown, a changed intent clears the pick. */
export function watchShownResult(): () => void {
  if (watching) return () => {};
  watching = true;
  const stop = useCreateStore.subscribe((after, before) => {
    const first = after.gallery[0]?.id ?? null;
    if (first && first !== (before.gallery[0]?.id ?? null) && !before.gallery.some((item) => item.id === first)) {
      useShownStore.setState({ selectedId: first });
    } else if (after.intent !== before.intent) {
      useShownStore.setState({ selectedId: null });
    }
  });
  return () => {
    stop();
    watching = false;
  };
}
watchShownResult();

export function modeNeedsSource(intent: string): boolean {
  return SOURCE_INTENTS.has(intent);
}

/** A tile was picked: shown on the stage, or full screen where the stage holds the source. */
export function pickResult(item: GalleryItem, intent = useCreateStore.getState().intent): void {
  if (modeNeedsSource(intent)) useShownStore.setState({ fullScreenId: item.id });
  else useShownStore.setState({ selectedId: item.id });
}

export function openFullScreen(id: string | null): void {
  useShownStore.setState({ fullScreenId: id });
}

export function shownResultOf(gallery: readonly GalleryItem[], selectedId: string | null, sourceSetAt: number): GalleryItem | null {
  const item = selectedId ? gallery.find((g) => g.id === selectedId) : undefined;
  if (!item) return null;
  return item.createdAt > sourceSetAt ? item : null;
}

/** The result the stage draws, or null. */
export function useShownResult(): GalleryItem | null {
  const selectedId = useShownStore((s) => s.selectedId);
  const gallery = useCreateStore((s) => s.gallery);
  const sourceSetAt = useCreateStore((s) => s.sourceSetAt);
  return shownResultOf(gallery, selectedId, sourceSetAt);
}

export function useFullScreenItem(): GalleryItem | null {
  const id = useShownStore((s) => s.fullScreenId);
  const gallery = useCreateStore((s) => s.gallery);
  return id ? (gallery.find((g) => g.id === id) ?? null) : null;
}

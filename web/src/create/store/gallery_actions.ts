// The gallery, folder and prompt-history actions of the Create store.
import { cloudModelById } from "../../cloud/catalogue/selection";
import { studioModel } from "../../cloud/catalogue/studio";
import { trashGalleryFile } from "../run/gallery_trash";
import type { GalleryActions, StoreGet, StorePatch, StoreSet } from "./action_types";
import { CLAMPS } from "./clamps";
import { FOLDER_LIMIT } from "./fields";
import { mergeGallery, newFolderId, withItem, withPrompt } from "./gallery";
import type { GalleryItem } from "./types";

/** On the cloud lane a result of a cloud image or video model makes that model the pick. */
function cloudPickOf(item: GalleryItem): StorePatch {
  const id = typeof item.model === "string" ? item.model : "";
  if (!id) return {};
  const model = cloudModelById(id) ?? cloudModelById(studioModel(id)?.sourceModel ?? "");
  if (model?.kind === "image") return { cloudImageModel: model.id };
  if (model?.kind === "video") return { cloudVideoModel: model.id };
  return {};
}

export function galleryActions(set: StoreSet, get: StoreGet): GalleryActions {
  return {
    addToGallery: (item) => {
      const state = get();
      const gallery = withItem(state.gallery, item, state.galleryFolderOpen, state.galleryFolders);
      set(state.backend === "cloud" ? { gallery, ...cloudPickOf(item) } : { gallery });
    },
    updateGalleryItem: (id, patch) =>
      set((s) => ({ gallery: s.gallery.map((item) => (item.id === id ? { ...item, ...patch, id: item.id } : item)) })),
    mergeGallery: (items) => set((s) => ({ gallery: mergeGallery(s.gallery, Array.isArray(items) ? items : []) })),
    removeFromGallery: async (id) => {
      const item = get().gallery.find((g) => g.id === id);
      if (!item) return;
      set((s) => ({ gallery: s.gallery.filter((g) => g.id !== id) }));
      const problem = await trashGalleryFile(item, get().gallery);
      if (problem) set({ error: problem });
    },
    clearGallery: () => set({ gallery: [] }),
    addGalleryFolder: (name) => {
      const state = get();
      const clean = CLAMPS.folderName(name);
      if (!clean || state.galleryFolders.length >= FOLDER_LIMIT) return null;
      const id = newFolderId(state.galleryFolders);
      set({ galleryFolders: [...state.galleryFolders, { id, name: clean }] });
      return id;
    },
    renameGalleryFolder: (id, name) => {
      const clean = CLAMPS.folderName(name);
      if (!clean) return;
      set((s) => ({ galleryFolders: s.galleryFolders.map((f) => (f.id === id ? { ...f, name: clean } : f)) }));
    },
    removeGalleryFolder: (id) =>
      set((s) => ({
        galleryFolders: s.galleryFolders.filter((f) => f.id !== id),
        gallery: s.gallery.map((item) => {
          if (item.folderId !== id) return item;
          const { folderId: _gone, ...rest } = item;
          return rest as GalleryItem;
        }),
        galleryFolderOpen: s.galleryFolderOpen === id ? null : s.galleryFolderOpen,
      })),
    moveToGalleryFolder: (ids, folderId) => {
      const state = get();
      if (folderId !== null && !state.galleryFolders.some((f) => f.id === folderId)) return;
      const moving = new Set(ids);
      set({
        gallery: state.gallery.map((item) => {
          if (!moving.has(item.id)) return item;
          if (folderId !== null) return { ...item, folderId };
          const { folderId: _gone, ...rest } = item;
          return rest as GalleryItem;
        }),
      });
    },
    setGalleryFolderOpen: (id) => set((s) => ({ galleryFolderOpen: id !== null && s.galleryFolders.some((f) => f.id === id) ? id : null })),
    addToPromptHistory: (text) => {
      if (typeof text !== "string" || !text.trim()) return;
      set((s) => ({ promptHistory: withPrompt(s.promptHistory, text) }));
    },
    removeFromPromptHistory: (text) => set((s) => ({ promptHistory: s.promptHistory.filter((entry) => entry !== text) })),
    clearPromptHistory: () => set({ promptHistory: [] }),
  };
}

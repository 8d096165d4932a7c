// The gallery beside the stage: a narrow rail when collapsed, else the folder
// selector, the "Folders" dialog and the tiles of the open folder.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useState } from "react";
import { folderCounts, folderItems, useCreateStore, type GalleryItem } from "../create_store";
import { FOLDER_TEXTS, GalleryFoldersDialog, MoveToFolderDialog } from "./FolderDialogs";
import { GalleryTile } from "./GalleryTile";
import { pickResult, useShownStore } from "./shown_result";
import { EMPTY_FOLDER_TEXT, EMPTY_GALLERY_TEXT } from "./texts";

export interface GalleryPanelProps {
  /** Starts open; the screen may keep the choice itself. */
  defaultOpen?: boolean;
  /** Replaces the default pick (show it, or full screen in source modes). */
  onPick?: (item: GalleryItem) => void;
}

export function GalleryPanel({ defaultOpen = true, onPick }: GalleryPanelProps) {
  const [open, setOpen] = useState(defaultOpen);
  const [foldersOpen, setFoldersOpen] = useState(false);
  const [moving, setMoving] = useState<string[] | null>(null);
  const gallery = useCreateStore((s) => s.gallery);
  const folders = useCreateStore((s) => s.galleryFolders);
  const openFolder = useCreateStore((s) => s.galleryFolderOpen);
  const selectedId = useShownStore((s) => s.selectedId);
  const shown = folderItems(gallery, openFolder);
  const counts = folderCounts(gallery);
  const pick = onPick ?? ((item: GalleryItem) => pickResult(item));

  if (!open) {
    return (
      <aside className="flex w-10 flex-col items-center gap-2 border-l border-white/10 py-2" aria-label="Gallery">
        <button type="button" className="kh-control" title="Open the gallery" aria-label="Open the gallery" onClick={() => setOpen(true)}>
          <ChevronLeft size={14} />
        </button>
        <span className="text-xs [writing-mode:vertical-rl]">Gallery {gallery.length}</span>
      </aside>
    );
  }

  return (
    <aside className="flex w-64 flex-col border-l border-white/10" aria-label="Gallery">
      <header className="flex items-center justify-between gap-2 p-2">
        <span className="text-sm font-medium">Gallery {shown.length}</span>
        <div className="flex items-center gap-1">
          <button type="button" className="kh-control" onClick={() => setFoldersOpen(true)}>
            Folders
          </button>
          <button type="button" className="kh-control" title="Collapse gallery" aria-label="Collapse gallery" onClick={() => setOpen(false)}>
            <ChevronRight size={14} />
          </button>
        </div>
      </header>
      {folders.length > 0 && (
        <select
          className="kh-input mx-2 mb-2"
          aria-label="Gallery folder"
          value={openFolder ?? ""}
          onChange={(event) => useCreateStore.getState().setGalleryFolderOpen(event.target.value || null)}
        >
          <option value="">All ({gallery.length})</option>
          {folders.map((folder) => (
            <option key={folder.id} value={folder.id}>
              {folder.name} ({counts[folder.id] ?? 0})
            </option>
          ))}
        </select>
      )}
      <div className="flex-1 overflow-y-auto p-2">
        {shown.length === 0 ? (
          <p className="text-sm opacity-70">{openFolder ? EMPTY_FOLDER_TEXT : EMPTY_GALLERY_TEXT}</p>
        ) : (
          <div className="grid grid-cols-2 gap-2">
            {shown.map((item) => (
              <GalleryTile key={item.id} item={item} selected={item.id === selectedId} onPick={pick} onMove={(it) => setMoving([it.id])} />
            ))}
          </div>
        )}
      </div>
      <GalleryFoldersDialog open={foldersOpen} onClose={() => setFoldersOpen(false)} />
      <MoveToFolderDialog ids={moving} onClose={() => setMoving(null)} />
    </aside>
  );
}

export { FOLDER_TEXTS };

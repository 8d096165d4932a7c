// One tile of the gallery: the media (muted for clips), delete, move and
// download, dragging an image into an input, and the marks of a file that
// cannot be shown.
import { Download, FolderInput, Trash2 } from "lucide-react";
import { useCreateStore, type GalleryItem } from "../create_store";
import { downloadGalleryItem } from "../presentation/download_item";
import { galleryShortTitle } from "../presentation/gallery_items";
import { GalleryMedia } from "./GalleryMedia";
import { DELETE_TITLE, DOWNLOAD_NEEDS_ENGINE, unavailableTileTitle } from "./texts";

export const GALLERY_DRAG_TYPE = "application/x-kh-gallery-item";

export interface GalleryTileProps {
  item: GalleryItem;
  selected?: boolean;
  onPick(item: GalleryItem): void;
  onMove(item: GalleryItem): void;
}

function tileTitle(item: GalleryItem): string {
  if (item.unavailable) return unavailableTileTitle(item);
  if (item.sourceName) return `From ${item.sourceName}`;
  return galleryShortTitle(item);
}

export function GalleryTile({ item, selected = false, onPick, onMove }: GalleryTileProps) {
  const image = item.type === "image" && !item.unavailable;
  const comfyDown = item.unavailable && Boolean(item.filename) && !item.localPath;
  return (
    <div
      className={`group relative aspect-square overflow-hidden rounded-md border ${selected ? "border-[var(--kh-accent,#7c5cff)]" : "border-white/10"}`}
      title={tileTitle(item)}
      data-gallery-item={item.id}
      draggable={image}
      onDragStart={(event) => {
        if (!image) return;
        event.dataTransfer.setData(GALLERY_DRAG_TYPE, item.id);
        event.dataTransfer.effectAllowed = "copy";
      }}
    >
      <button type="button" className="block h-full w-full" onClick={() => onPick(item)} aria-label={galleryShortTitle(item)}>
        {item.unavailable ? (
          <div className="flex h-full w-full items-center justify-center p-2 text-center text-xs opacity-70">{unavailableTileTitle(item)}</div>
        ) : (
          <GalleryMedia item={item} tile className="h-full w-full object-cover" />
        )}
      </button>
      <div className="absolute right-1 top-1 hidden gap-1 group-hover:flex group-focus-within:flex">
        <button type="button" className="kh-control" title={DELETE_TITLE} aria-label={DELETE_TITLE} onClick={() => void useCreateStore.getState().removeFromGallery(item.id)}>
          <Trash2 size={12} />
        </button>
        <button type="button" className="kh-control" title="Move to folder" aria-label="Move to folder" onClick={() => onMove(item)}>
          <FolderInput size={12} />
        </button>
        <button
          type="button"
          className="kh-control"
          title={comfyDown ? DOWNLOAD_NEEDS_ENGINE : "Download"}
          aria-label={comfyDown ? DOWNLOAD_NEEDS_ENGINE : "Download"}
          onClick={() => void downloadGalleryItem(item)}
        >
          <Download size={12} />
        </button>
      </div>
    </div>
  );
}

// The result on the stage: the media (or why it cannot be shown), the facts
// under it, the prompt details, and what can be done with it.
import { useCreateStore, type GalleryItem } from "../create_store";
import { downloadGalleryItem } from "../presentation/download_item";
import { PromptDetails } from "../presentation/PromptDetails";
import { GalleryMedia } from "./GalleryMedia";
import { ANIMATE_THIS, animateImage, canEditWithMask, EDIT_WITH_MASK, editWithMask, FRAMES_FOR_CHARACTER } from "./reuse";
import { useShownResult } from "./shown_result";
import { DELETE_TITLE, DOWNLOAD_NEEDS_ENGINE, resultFacts, unavailableText } from "./texts";

export interface ResultActions {
  /** Opens the mask editor once the result is the Edit source. */
  openMaskEditor?: () => void;
  /** Opens the frames dialog for a video. */
  openFrames?: (item: GalleryItem) => void;
  /** Edit is offered on this lane. */
  editAvailable?: boolean;
  /** Animate is offered on this lane. */
  animateAvailable?: boolean;
}

export function ResultActionsRow({ item, openMaskEditor, openFrames, editAvailable = true, animateAvailable = true }: ResultActions & { item: GalleryItem }) {
  const comfyDown = item.unavailable && Boolean(item.filename) && !item.localPath;
  return (
    <div className="mt-2 flex flex-wrap gap-2">
      <button type="button" className="kh-control" onClick={() => void downloadGalleryItem(item)}>
        {comfyDown ? DOWNLOAD_NEEDS_ENGINE : "Download"}
      </button>
      <button type="button" className="kh-control" title={DELETE_TITLE} onClick={() => void useCreateStore.getState().removeFromGallery(item.id)}>
        Delete
      </button>
      {openMaskEditor && canEditWithMask(item, editAvailable) && (
        <button type="button" className="kh-control" onClick={() => void editWithMask(item, openMaskEditor)}>
          {EDIT_WITH_MASK}
        </button>
      )}
      {animateAvailable && item.type === "image" && !item.unavailable && (
        <button type="button" className="kh-control" onClick={() => void animateImage(item)}>
          {ANIMATE_THIS}
        </button>
      )}
      {openFrames && item.type === "video" && !item.unavailable && (
        <button type="button" className="kh-control" onClick={() => openFrames(item)}>
          {FRAMES_FOR_CHARACTER}
        </button>
      )}
    </div>
  );
}

export function ResultBody({ item, onOpen }: { item: GalleryItem; onOpen?: () => void }) {
  return (
    <div className="relative flex min-h-0 flex-1 items-center justify-center">
      {item.unavailable ? (
        <p className="max-w-md text-center text-sm opacity-80" role="status">
          {unavailableText(item)}
        </p>
      ) : onOpen && item.type === "image" ? (
        <button type="button" className="contents" onClick={onOpen} aria-label="Open full screen">
          <GalleryMedia item={item} className="max-h-full max-w-full object-contain" />
        </button>
      ) : (
        // Clips and sounds keep their own controls, so they are not wrapped in a button.
        <GalleryMedia item={item} className="max-h-full max-w-full object-contain" />
      )}
    </div>
  );
}

/** The shown result, or nothing when the stage has none to draw. */
export function ResultView({ onOpen, ...actions }: ResultActions & { onOpen?: (item: GalleryItem) => void }) {
  const item = useShownResult();
  if (!item) return null;
  const facts = resultFacts(item);
  return (
    <section className="flex min-h-0 flex-1 flex-col" aria-label="Result">
      <ResultBody item={item} onOpen={onOpen ? () => onOpen(item) : undefined} />
      {facts.length > 0 && <p className="mt-1 text-center text-xs opacity-70">{facts.join(" · ")}</p>}
      <ResultActionsRow item={item} {...actions} />
      <PromptDetails item={item} />
    </section>
  );
}

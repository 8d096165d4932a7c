// A gallery item over the whole window: Escape or a click outside closes it;
// "Move to folder", "Use frames for a character" for clips, and the 1080p
// cloud "Enhance" for a cloud clip while nothing runs.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { enhanceVideo } from "../cloud_lane";
import { useCreateStore, type GalleryItem } from "../create_store";
import { PromptDetails } from "../presentation/PromptDetails";
import { enhanceAffordable } from "./credits";
import { MoveToFolderDialog } from "./FolderDialogs";
import { ResultBody } from "./ResultView";
import { openFullScreen, useFullScreenItem } from "./shown_result";

export const ENHANCE_TITLE = "Upscale this clip to 1080p on the cloud fleet";
export const ENHANCE_SHORT_TITLE = "Not enough Velta-Cores left this billing period for a video enhance";

export interface FullScreenViewProps {
  item: GalleryItem;
  onClose: () => void;
  openFrames?: (item: GalleryItem) => void;
}

export function FullScreenView({ item, onClose, openFrames }: FullScreenViewProps) {
  const [moving, setMoving] = useState(false);
  const backend = useCreateStore((s) => s.backend);
  const busy = useCreateStore((s) => s.isGenerating);
  const quota = useCloudAccountStore((s) => s.quota);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !moving) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose, moving]);

  const cloudClip = backend === "cloud" && item.type === "video" && Boolean(item.jobId) && !busy;
  const affordable = cloudClip && enhanceAffordable(item, quota);
  return createPortal(
    <div className="fixed inset-0 z-50 flex flex-col bg-black/85 p-6" role="dialog" aria-modal="true" aria-label="Full screen" onClick={onClose}>
      <div className="flex min-h-0 flex-1 flex-col" onClick={(event) => event.stopPropagation()}>
        <ResultBody item={item} />
        <div className="mt-3 flex flex-wrap justify-center gap-2">
          <button type="button" className="kh-control" onClick={() => setMoving(true)}>
            Move to folder
          </button>
          {openFrames && item.type === "video" && (
            <button type="button" className="kh-control" onClick={() => openFrames(item)}>
              Use frames for a character
            </button>
          )}
          {cloudClip && (
            <button type="button" className="kh-control" disabled={!affordable} title={affordable ? ENHANCE_TITLE : ENHANCE_SHORT_TITLE} onClick={() => void enhanceVideo(item, "1080p")}>
              Enhance
            </button>
          )}
          <button type="button" className="kh-control" onClick={onClose}>
            Close
          </button>
        </div>
        <div className="mx-auto w-full max-w-2xl">
          <PromptDetails item={item} open />
        </div>
      </div>
      <MoveToFolderDialog ids={moving ? [item.id] : null} onClose={() => setMoving(false)} />
    </div>,
    document.body,
  );
}

/** The full-screen view of the picked item, when one is open. */
export function FullScreenHost({ openFrames }: { openFrames?: (item: GalleryItem) => void }) {
  const item = useFullScreenItem();
  if (!item) return null;
  return <FullScreenView item={item} onClose={() => openFullScreen(null)} openFrames={openFrames} />;
}

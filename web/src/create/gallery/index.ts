// The gallery and result files of the Create view.
export { mediaUrl, mimeForName, comfyViewUrl } from "./media_url";
export { checkAvailability, markAvailable, COMFY_POLL_MS, CLOUD_RECHECK_MS } from "./availability";
export { mediaFailed } from "./media_fallback";
export { itemAsFile } from "./item_file";
export { downloadGalleryItem } from "../presentation/download_item";
export { editWithMask, animateImage, canEditWithMask, EDIT_WITH_MASK, ANIMATE_THIS, FRAMES_FOR_CHARACTER } from "./reuse";
export { resultFacts, unavailableText, unavailableTileTitle, DELETE_TITLE } from "./texts";
export { useShownResult, useFullScreenItem, pickResult, openFullScreen, modeNeedsSource, useShownStore } from "./shown_result";
export { GalleryMedia } from "./GalleryMedia";
export { GalleryTile, GALLERY_DRAG_TYPE } from "./GalleryTile";
export { GalleryPanel } from "./GalleryPanel";
export { GalleryFoldersDialog, MoveToFolderDialog, FOLDER_TEXTS } from "./FolderDialogs";
export { ResultView, ResultActionsRow, ResultBody } from "./ResultView";
export { FullScreenView, FullScreenHost, ENHANCE_TITLE } from "./FullScreenView";

// The pieces of the Create screen that other parts of the Create view
// build, in one place: the engine provider, the setup cards, the gallery and
// result view, the input strips, the settings panel, the mask editor, the
// workflow manager, the character pieces and the cloud lane's lines.
import { thrownText } from "../../comfy/thrown_text";
import type { GalleryItem } from "../create_store";
import { mediaUrl } from "../gallery";
import { addImagesToList, loadAsSource } from "../inputs/batch_list";
import { filesFromDrop, filesFromPicker } from "../inputs/folder_files";
import { galleryLoadFailedText, loadFailedText } from "./stage_rules";

export { CreateExpProvider, useCreateExp, bundleCardKind, CapabilitySetupCard, BundleSetupCard, useSetupEntry, bundleKey, capabilityKey } from "../readiness";
export { BatchListPanel, ReferenceStrip } from "../inputs";

export { GalleryPanel, ResultView, FullScreenHost, useShownResult, pickResult, GALLERY_DRAG_TYPE, mediaUrl as resultMediaUrl } from "../gallery";

export { QuickParams, AdvancedSettingsButton } from "../settings_panel";
export { MaskEditor } from "../mask_editor";
export { WorkflowsDialog } from "../imported";

export { CloudCreditLine, CloudRetentionNotice } from "../cloud_lane";

export {
  CharacterNote,
  CharacterPhotoArea as TrainPhotoArea,
  CharacterTabs,
  CharacterTrainTab,
  CharacterUseTab,
  FramesDialog,
  PHOTO_LIMIT,
  SavedCharacterShelf,
  loadIntoEdit,
  readLastFrame,
  selectCharacter,
} from "../characters";

/** Files dropped or picked on the stage become the source or a list. Answers the message to show, or null. */
export async function acceptIntoStage(files: File[] | DataTransfer, options: { folder: boolean }): Promise<string | null> {
  try {
    const list = Array.isArray(files) ? filesFromPicker(files, options) : await filesFromDrop(files);
    return await addImagesToList(list);
  } catch (error) {
    return loadFailedText(thrownText(error));
  }
}

/** A gallery image becomes the source. Answers the message to show, or null. */
export async function pickGalleryImage(item: GalleryItem): Promise<string | null> {
  try {
    await loadAsSource({ name: item.filename ?? `${item.id}.png`, url: mediaUrl(item) });
    return null;
  } catch (error) {
    return galleryLoadFailedText(thrownText(error));
  }
}

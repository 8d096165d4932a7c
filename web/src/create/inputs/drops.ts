// What the source drop zone and the pickers do with what they are given:
// image files and folders join the source or the list, a gallery item
// becomes the source. Messages go to the Create view's one error line.
import { thrownText } from "../../comfy/thrown_text";
import { useCreateStore } from "../create_store";
import { GALLERY_DRAG_TYPE } from "../gallery/GalleryTile";
import { itemAsFile } from "../gallery/item_file";
import { addImagesToList } from "./batch_list";
import { filesFromDrop, filesFromPicker } from "./folder_files";
import { intakeImage } from "./image_intake";

const store = () => useCreateStore.getState();

function say(message: string | null): void {
  if (message) store().setError(message);
}

/** The gallery item a drag carries, if any. */
export function draggedGalleryId(data: DataTransfer | null | undefined): string | null {
  if (!data || !Array.from(data.types ?? []).includes(GALLERY_DRAG_TYPE)) return null;
  return data.getData(GALLERY_DRAG_TYPE) || null;
}

/** Makes a gallery item the source; answers the failure text or null. */
export async function galleryItemAsSource(id: string): Promise<string | null> {
  const item = store().gallery.find((g) => g.id === id);
  if (!item) return null;
  const fileName = item.filename || `kh-${item.id}.png`;
  try {
    const blob = await itemAsFile(item);
    store().setSource(await intakeImage(new File([blob], fileName, { type: blob.type || "image/png" })));
    return null;
  } catch (error) {
    return `Could not load ${fileName}: ${thrownText(error)}`;
  }
}

export async function dropOnSource(data: DataTransfer | null | undefined): Promise<void> {
  const id = draggedGalleryId(data);
  if (id) return say(await galleryItemAsSource(id));
  say(await addImagesToList(await filesFromDrop(data)));
}

/** Files dropped or picked on the stage join the source or the list. Answers the message to show, or null. */
export async function acceptIntoStage(files: File[] | DataTransfer, { folder = false }: { folder?: boolean } = {}): Promise<string | null> {
  const list = Array.isArray(files) ? filesFromPicker(files, { folder }) : await filesFromDrop(files);
  return addImagesToList(list);
}

/** A gallery item becomes the source. Answers the message to show, or null. */
export async function pickGalleryImage(item: { id: string }): Promise<string | null> {
  return galleryItemAsSource(item.id);
}

export async function pickedForSource(list: FileList | null, folder = false): Promise<void> {
  say(await addImagesToList(filesFromPicker(list, { folder })));
}

// Using a result again: as the source of an edit with a mask, as the start
// image of a clip, or as frames for a character.
import { thrownText } from "../../comfy/thrown_text";
import { roleModels } from "../../cloud/roles";
import { useCreateStore, type GalleryItem } from "../create_store";
import { intakeImage, type IntakeDeps } from "../inputs/image_intake";
import { itemAsFile, type ItemFileDeps } from "./item_file";

export const EDIT_WITH_MASK = "Edit with mask";
export const ANIMATE_THIS = "Animate this image";
export const FRAMES_FOR_CHARACTER = "Use frames of this video for a character";

export interface ReuseDeps {
  itemFile?: Partial<ItemFileDeps>;
  intake?: Partial<IntakeDeps>;
}

const store = () => useCreateStore.getState();

function fileName(item: GalleryItem): string {
  const name = item.filename || item.localPath?.split(/[\\/]/).pop() || `kh-${item.id}.png`;
  return name;
}

async function makeSource(item: GalleryItem, deps: ReuseDeps): Promise<void> {
  const blob = await itemAsFile(item, deps.itemFile);
  const file = new File([blob], fileName(item), { type: blob.type || "image/png" });
  store().setSource(await intakeImage(file, deps.intake));
}

/** Switches to Edit with the item as the source, then opens the mask editor. */
export async function editWithMask(item: GalleryItem, openMaskEditor: () => void, deps: ReuseDeps = {}): Promise<void> {
  store().setIntent("edit");
  try {
    await makeSource(item, deps);
  } catch (error) {
    store().setError(`Could not load the result for editing: ${thrownText(error)}`);
    return;
  }
  openMaskEditor();
}

/** Switches to Animate with the cloud's animate model and the item as the start image. */
export async function animateImage(item: GalleryItem, deps: ReuseDeps = {}): Promise<void> {
  store().setIntent("animate");
  if (store().backend === "cloud") {
    const models = roleModels("animate");
    if (models.length && !models.some((m) => m.id === store().cloudVideoModel)) store().setCloudVideoModel(models[0]!.id);
  }
  try {
    await makeSource(item, deps);
  } catch (error) {
    store().setError(`Could not load the result for animating: ${thrownText(error)}`);
  }
}

export function canEditWithMask(item: GalleryItem, editAvailable: boolean): boolean {
  return editAvailable && item.type === "image" && !item.unavailable;
}

// A saved character's photos put to use: as the Edit source and references,
// or as the training set of the character mode.
import { intakeImage } from "../inputs/image_intake";
import { REFERENCE_LIMIT, useCreateStore } from "../create_store";
import { photoFiles } from "./photo_names";
import type { SavedPhoto } from "./saved_characters";

const store = () => useCreateStore.getState();

/** Into Edit: the photos become references beside a source, or the source and its references. */
export async function loadIntoEdit(name: string, photos: readonly SavedPhoto[]): Promise<void> {
  const state = store();
  if (state.intent !== "edit" && state.intent !== "animate") state.setIntent("edit");
  const hasSource = store().source !== null;
  const room = hasSource ? Math.max(0, REFERENCE_LIMIT - store().references.length) : REFERENCE_LIMIT + 1;
  const files = photoFiles(name, photos.slice(0, room));
  const images = [];
  for (const file of files) images.push(await intakeImage(file));
  if (!images.length) return;
  if (hasSource) {
    store().setReferences([...store().references, ...images]);
    return;
  }
  const [first, ...rest] = images;
  store().setSource(first);
  store().setReferences(rest);
}

/** Into training: the train tab opens and the photos join the set under names not yet taken. */
export function loadIntoTraining(name: string, photos: readonly SavedPhoto[]): void {
  const state = store();
  if (state.intent !== "character") state.setIntent("character");
  store().setCharacterTab("train");
  const taken = new Set(store().trainImages.map((image) => image.name));
  const files = photoFiles(name, photos, taken);
  store().addTrainImages(files.map((file) => ({ name: file.name, url: URL.createObjectURL(file), blob: file })));
}

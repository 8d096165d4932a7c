// What the use tab does with a local character: select it (its LoRA on, other
// characters off, a fitting model), delete its file, and load its kept
// training photos.
import { backendCall } from "../../bridge/backend";
import { isMacOS, isWindows } from "../../bridge/shell";
import { characterLoraFile, photosOf, withCharacterLora, type Character } from "../../characters";
import { useCreateStore } from "../create_store";
import { loadIntoTraining } from "./load_photos";
import type { SavedPhoto } from "./saved_characters";

const store = () => useCreateStore.getState();

export const characterHintText = (trigger: string) =>
  `Put “${trigger}” in your prompt and describe the key features too. The trigger word alone often does not hold the look.`;

/** The delete question; only Windows calls its bin the Recycle Bin. */
export function deleteCharacterText(trigger: string, windows = isWindows()): string {
  return `Delete the character ${trigger}? Its file moves to the ${windows ? "Recycle Bin" : "Trash"}, so you can put it back from there.`;
}

export const noCharactersText = (mac: boolean) =>
  mac ? "No characters in the LoRA folder yet. A trained character is a file named char_<name>_zimage.safetensors." : "No local characters yet. Train one first.";

/** The first listed image model the character runs on, if any. */
export function fittingModel(family: string) {
  return store().imageModelList.find((entry) => entry.type === family) ?? null;
}

export function selectCharacter(character: Required<Character>): void {
  const file = characterLoraFile(character);
  if (!file) return;
  const state = store();
  state.setSelectedCharacter({ id: character.id, name: character.name, triggerWord: character.triggerWord, family: character.family });
  useCreateStore.setState({ selectedLoras: withCharacterLora(store().selectedLoras, file, state.loraStrengths[file] ?? 1) });
  switchToFittingModel(character.family);
}

export function switchToFittingModel(family: string): void {
  if (store().imageModelType === family) return;
  const model = fittingModel(family);
  if (model) store().setImageModel(model.name, model.type ?? family);
}

export async function deleteLocalCharacter(character: Required<Character>, mac = isMacOS()): Promise<void> {
  const file = characterLoraFile(character);
  if (!file) return;
  if (mac) await backendCall("mlx_lora_delete", { args: { name: file } });
  else await backendCall("trash_model_file", { filename: file, subfolder: "loras" });
  const state = store();
  if (state.selectedCharacter?.id === character.id) state.setSelectedCharacter(null);
  useCreateStore.setState({ selectedLoras: store().selectedLoras.filter((l) => l.name !== file) });
  state.bumpCharactersVersion();
}

function base64Bytes(text: string): ArrayBuffer {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes.buffer;
}

/** Loads the kept training photos into the train tab; answers the text to show when none are kept. */
export async function loadKeptPhotos(character: Required<Character>): Promise<string | null> {
  const file = characterLoraFile(character);
  const kept = file ? await photosOf(file) : { count: 0, photos: [] };
  if (!kept.photos.length) return `No training photos of ${character.name} are kept on this computer.`;
  const photos: SavedPhoto[] = kept.photos.map((p) => ({ type: p.mime || "image/jpeg", bytes: base64Bytes(p.base64) }));
  loadIntoTraining(character.name, photos);
  return null;
}

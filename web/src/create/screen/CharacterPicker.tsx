// The character picker of the local lane: "No character" or one of the
// characters trained here. A pick turns the previous character's LoRA off
// and, in image modes, moves to a Z-Image model the character runs on.
import { characterLoraFile, characterModelType, listLocalCharacters, type Character } from "../../characters";
import { useCreateStore } from "../create_store";

export const CHARACTER_INTENTS = new Set(["image", "edit", "video", "animate"]);

export function pickCharacter(next: Character | null): void {
  const store = useCreateStore.getState();
  const before = characterLoraFile(store.selectedCharacter);
  if (before && store.selectedLoras.some((lora) => lora.name === before)) store.toggleLora(before);
  store.setSelectedCharacter(next ? { id: next.id, name: next.name, triggerWord: next.triggerWord, family: next.family ?? "zimage" } : null);
  if (!next || (store.intent !== "image" && store.intent !== "edit")) return;
  const type = characterModelType(next);
  if (store.imageModelType === type) return;
  const fitting = store.imageModelList.find((entry) => entry.type === type);
  if (fitting) store.setImageModel(fitting.name, type);
}

export function CharacterPicker({ loraList, isMac }: { loraList: readonly string[]; isMac: boolean }) {
  const selected = useCreateStore((s) => s.selectedCharacter);
  const characters = listLocalCharacters(loraList, isMac);
  if (characters.length === 0) return null;
  return (
    <select
      aria-label="Character"
      className="kh-control max-w-[12rem]"
      value={selected?.id ?? ""}
      title={selected ? `Trigger word: ${selected.triggerWord}` : undefined}
      onChange={(event) => pickCharacter(characters.find((entry) => entry.id === event.target.value) ?? null)}
    >
      <option value="">No character</option>
      {characters.map((character) => (
        <option key={character.id} value={character.id} title={`Trigger word: ${character.triggerWord}`}>
          {`${character.name} · Z Image character`}
        </option>
      ))}
    </select>
  );
}

// The character picker of the local lane: "No character" or one of the
// characters trained here. A pick swaps the character's LoRA in for the
// previous one's and moves to a model the character runs on.
import { listLocalCharacters, withoutCharacterLoras, type Character } from "../../characters";
import { useCreateStore } from "../create_store";
import { selectCharacter } from "./parts";

export const CHARACTER_INTENTS = new Set(["image", "edit", "video", "animate"]);

export function pickCharacter(next: Required<Character> | null): void {
  const store = useCreateStore.getState();
  useCreateStore.setState({ selectedLoras: withoutCharacterLoras(store.selectedLoras) });
  if (next) selectCharacter(next);
  else store.setSelectedCharacter(null);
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

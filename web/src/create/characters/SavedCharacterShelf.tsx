// The shelf of saved characters: each with its first photo and photo count,
// picked with one click, deleted with two ("Delete?").
import { Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { thrownText } from "../../comfy/thrown_text";
import { deleteSavedCharacter, listSavedCharacters, onSavedCharactersChanged, type SavedCharacter } from "./saved_characters";

export function useSavedCharacters(): SavedCharacter[] {
  const [list, setList] = useState<SavedCharacter[]>([]);
  useEffect(() => {
    let live = true;
    const load = () =>
      void listSavedCharacters()
        .then((next) => live && setList(next))
        .catch((error: unknown) => console.warn("[characters] reading the saved characters failed", error));
    load();
    const off = onSavedCharactersChanged(load);
    return () => {
      live = false;
      off();
    };
  }, []);
  return list;
}

function Thumb({ character }: { character: SavedCharacter }) {
  const url = useMemo(() => {
    const first = character.photos[0];
    return first && typeof URL.createObjectURL === "function" ? URL.createObjectURL(new Blob([first.bytes], { type: first.type })) : "";
  }, [character]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url ? <img src={url} alt="" className="h-10 w-10 rounded object-cover" /> : <div className="h-10 w-10 rounded bg-white/10" />;
}

export interface SavedCharacterShelfProps {
  /** The line above the shelf. */
  heading: string;
  /** The title of a character's button. */
  titleOf(character: SavedCharacter): string;
  onPick(character: SavedCharacter): void | Promise<void>;
}

export function SavedCharacterShelf({ heading, titleOf, onPick }: SavedCharacterShelfProps) {
  const characters = useSavedCharacters();
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (!characters.length) return null;
  const remove = async (id: string) => {
    if (confirming !== id) {
      setConfirming(id);
      return;
    }
    setConfirming(null);
    await deleteSavedCharacter(id).catch((e: unknown) => setError(thrownText(e)));
  };
  return (
    <div className="mt-3" data-testid="saved-character-shelf">
      <div className="mb-1 text-xs opacity-70">{heading}</div>
      <div className="flex flex-wrap gap-2">
        {characters.map((character) => (
          <div key={character.id} className="flex items-center gap-1 rounded-lg bg-white/5 p-1">
            <button
              type="button"
              className="flex items-center gap-2 text-left text-xs"
              title={titleOf(character)}
              onClick={() => void Promise.resolve(onPick(character)).catch((e: unknown) => setError(thrownText(e)))}
            >
              <Thumb character={character} />
              <span>
                {character.name}
                <span className="block opacity-60">{character.photos.length}</span>
              </span>
            </button>
            <button type="button" className="px-1 text-xs opacity-70 hover:opacity-100" onClick={() => void remove(character.id)} aria-label={`Delete ${character.name}`}>
              {confirming === character.id ? "Delete?" : <Trash2 size={14} />}
            </button>
          </div>
        ))}
      </div>
      {error && <div className="mt-1 text-xs text-red-400">{error}</div>}
    </div>
  );
}

// The characters trained on this computer, read from the LoRA list, and the
// pieces of a character run the Create view shares: the chain's step labels,
// the first new image of a run, and the kept training photos of a character.
import { backendCall } from "../bridge/backend";
import { characterFamily, characterLoraFile, isCharacterLora, type Character } from "./character_files";

export const CHAIN_STEP_IMAGE = "Step 1 of 2: character image";
export const CHAIN_STEP_VIDEO = "Step 2 of 2: video";

/** A character chain stopped by the user: it ends quietly. */
export class CharacterChainCancelled extends Error {
  constructor() {
    super("The character run was cancelled.");
    this.name = "CharacterChainCancelled";
  }
}

/** A selected character that is no longer on this computer. */
export class CharacterLookupError extends Error {
  constructor(name: string) {
    super(`The character ${name} is no longer in the LoRA folder. Pick it again or train it anew.`);
    this.name = "CharacterLookupError";
  }
}

const CHARACTER_FILE = /^char_(.+)_zimage\.safetensors$/i;

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** The characters among LoRA file names, in list order; "mlx:" ids on a Mac. */
export function listLocalCharacters(loras: readonly string[], mac = false): Required<Character>[] {
  const seen = new Set<string>();
  const out: Required<Character>[] = [];
  for (const file of loras) {
    if (!isCharacterLora(file) || seen.has(file)) continue;
    seen.add(file);
    const trigger = CHARACTER_FILE.exec(baseName(file))?.[1] ?? file;
    out.push({ id: `${mac ? "mlx" : "local"}:${file}`, name: trigger, triggerWord: trigger, family: characterFamily(file) ?? "zimage" });
  }
  return out;
}

/** The listed character with this id, or a CharacterLookupError. */
export function resolveCharacter(id: string, characters: readonly Character[]): Character {
  const found = characters.find((c) => c.id === id);
  if (found) return found;
  const file = characterLoraFile({ id }) ?? id;
  throw new CharacterLookupError(baseName(file));
}

/** The model type a character runs on ("zimage" for every character trained here). */
export function characterModelType(character: Pick<Character, "id" | "family"> | null | undefined): string {
  const file = characterLoraFile(character);
  return (file && characterFamily(file)) || character?.family || "zimage";
}

/** The first image of `after` that was not in `before`: the start image of a chain. */
export function characterStartImage<T extends { id: string; type?: string }>(before: readonly T[], after: readonly T[]): T | null {
  const known = new Set(before.map((item) => item.id));
  return after.find((item) => !known.has(item.id) && (item.type ?? "image") === "image") ?? null;
}

export interface KeptPhoto {
  name: string;
  mime: string;
  base64: string;
}

export interface KeptPhotos {
  count: number;
  photos: KeptPhoto[];
}

/** The training photos kept on this computer for a character's LoRA file. */
export async function photosOf(file: string, options: { max?: number; countOnly?: boolean } = {}): Promise<KeptPhotos> {
  const answer = (await backendCall("character_photos", { file, max: options.max ?? null, countOnly: options.countOnly ?? null })) as
    | { count?: unknown; photos?: unknown }
    | null;
  const photos = Array.isArray(answer?.photos) ? (answer!.photos as KeptPhoto[]) : [];
  return { count: Number(answer?.count ?? photos.length) || 0, photos };
}

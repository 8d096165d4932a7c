// Photos of a saved character placed into Edit or into a training set, named
// after the character: "mira-01.jpg", "mira-02.jpg", …
import type { SavedPhoto } from "./saved_characters";

export function characterSlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug || "character";
}

/** File names for `count` photos, skipping names already taken. */
export function photoNames(name: string, count: number, taken: ReadonlySet<string> = new Set()): string[] {
  const slug = characterSlug(name);
  const names: string[] = [];
  for (let n = 1; names.length < count && n < 10_000; n += 1) {
    const candidate = `${slug}-${String(n).padStart(2, "0")}.jpg`;
    if (!taken.has(candidate)) names.push(candidate);
  }
  return names;
}

export function photoFiles(name: string, photos: readonly SavedPhoto[], taken: ReadonlySet<string> = new Set()): File[] {
  const names = photoNames(name, photos.length, taken);
  return photos.map((photo, i) => new File([photo.bytes], names[i], { type: photo.type || "image/jpeg" }));
}

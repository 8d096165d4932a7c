// Which of the files a person offers become list images: image types, and
// untyped files named like images; sorted by name as people number them,
// cut to the room the list has, with the sentence that says what happened.

export const LIST_LIMIT = 50;

export interface Accepted<F> {
  accepted: F[];
  skipped: F[];
  over: F[];
}

const TYPES_BY_EXTENSION: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
  avif: "image/avif",
  heic: "image/heic",
  heif: "image/heif",
};

export const UNSUPPORTED_TYPE_TEXT = "That file type is not supported. Use PNG, JPG or WebP.";
export const LIST_FULL_TEXT = "The list is full. You can edit up to 50 images at once.";

interface NamedFile {
  name: string;
  type: string;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The image type of a file, or null when it is not an image. An untyped image name gets its type from the extension. */
export function imageTypeOf(file: NamedFile): string | null {
  if (file.type) return file.type.startsWith("image/") ? file.type : null;
  const extension = extensionOf(file.name);
  return extension in TYPES_BY_EXTENSION ? (TYPES_BY_EXTENSION[extension] ?? "image/png") : null;
}

/** A file with the given type; the same file when it already has it. */
export function withType<F extends Blob & { name: string }>(file: F, type: string): F | File {
  if (file.type === type) return file;
  return new File([file], file.name, { type, lastModified: (file as unknown as File).lastModified });
}

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function sortByName<F extends { name: string }>(files: readonly F[]): F[] {
  return [...files].sort((a, b) => byName.compare(a.name, b.name));
}

/** Splits the offered files for a list with room for `room` more. Taken files carry their image type. */
export function acceptFiles<F extends Blob & { name: string }>(files: readonly F[], room: number): Accepted<F | File> {
  const taken: (F | File)[] = [];
  const skipped: F[] = [];
  for (const file of files) {
    const type = imageTypeOf(file);
    if (type) taken.push(withType(file, type));
    else skipped.push(file);
  }
  const sorted = sortByName(taken);
  const fits = Math.max(0, Math.floor(room));
  return { accepted: sorted.slice(0, fits), skipped, over: sorted.slice(fits) };
}

const was = (n: number) => (n === 1 ? " was" : " were");

/** What to tell the person about an offer, or null when everything was taken. */
export function intakeMessage(result: { accepted: readonly unknown[]; skipped: readonly unknown[]; over: readonly unknown[] }): string | null {
  const accepted = result.accepted.length;
  const skipped = result.skipped.length;
  const over = result.over.length;
  const parts: string[] = [];
  if (over > 0 && accepted === 0) parts.push(LIST_FULL_TEXT);
  else if (over > 0) parts.push(`You can edit up to ${LIST_LIMIT} images at once. ${accepted}${was(accepted)} added, ${over}${was(over)} left out.`);
  if (skipped > 0) {
    if (accepted === 0 && over === 0) parts.push(UNSUPPORTED_TYPE_TEXT);
    else parts.push(`${skipped} ${skipped === 1 ? "file is not an image and was" : "files are not images and were"} skipped.`);
  }
  return parts.length ? parts.join(" ") : null;
}

// Files out of drops and pickers. A dropped folder is read whole, subfolders
// included; a picked folder keeps the files of the folder and of its direct
// subfolders only.

interface Entry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
}
interface FileEntry extends Entry {
  file(success: (file: File) => void, failure?: (error: unknown) => void): void;
}
interface DirectoryEntry extends Entry {
  createReader(): { readEntries(success: (entries: Entry[]) => void, failure?: (error: unknown) => void): void };
}

// Guards a folder that links back into itself.
const MAX_ENTRIES = 20_000;

function readFile(entry: FileEntry): Promise<File | null> {
  return new Promise((resolve) => entry.file(resolve, () => resolve(null)));
}

async function readFolder(entry: DirectoryEntry): Promise<Entry[]> {
  const reader = entry.createReader();
  const all: Entry[] = [];
  // readEntries answers in pages until it answers an empty one.
  for (;;) {
    const page = await new Promise<Entry[]>((resolve) => reader.readEntries(resolve, () => resolve([])));
    if (!page.length || all.length > MAX_ENTRIES) return all;
    all.push(...page);
  }
}

async function walk(entry: Entry, out: File[]): Promise<void> {
  if (out.length > MAX_ENTRIES) return;
  if (entry.isFile) {
    const file = await readFile(entry as FileEntry);
    if (file) out.push(file);
    return;
  }
  if (entry.isDirectory) for (const child of await readFolder(entry as DirectoryEntry)) await walk(child, out);
}

/**
 * Every file a drop carries, folders read deep. Call it inside the drop
 * handler, before any await: the drop's items are readable only until the
 * handler returns, so the entries and plain files are taken at once.
 */
export async function filesFromDrop(data: DataTransfer | null | undefined): Promise<File[]> {
  if (!data) return [];
  const items = Array.from(data.items ?? []).filter((item) => item.kind === "file");
  // Folders are walked through their entries; a plain file is taken as the drop gives it.
  const taken = items.map((item) => {
    const entry = item.webkitGetAsEntry?.() as Entry | null;
    return entry?.isDirectory ? entry : item.getAsFile();
  });
  if (!items.length) return Array.from(data.files ?? []);
  const out: File[] = [];
  for (const entry of taken) {
    if (entry instanceof File) out.push(entry);
    else if (entry) await walk(entry, out);
  }
  return out;
}

/** The files of a picker; a folder pick keeps files at most one folder below the picked one. */
export function filesFromPicker(list: FileList | readonly File[] | null | undefined, { folder = false } = {}): File[] {
  const files = Array.from(list ?? []);
  if (!folder) return files;
  return files.filter((file) => {
    const path = (file as File & { webkitRelativePath?: string }).webkitRelativePath ?? "";
    // "picked/a.png" is two parts, "picked/sub/a.png" three.
    return !path || path.split("/").length <= 3;
  });
}

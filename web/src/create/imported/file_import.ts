// Importing one or more workflow files (picked, or the .json files of a
// folder), one after another, with a result line per file.
import { importAndInstall, workflowNameFor } from "./install";
import type { DefinitionsReader } from "./node_definitions";

export interface WorkflowFile {
  name: string;
  text(): Promise<string>;
  /** "folder/file.json" for files picked with a folder. */
  webkitRelativePath?: string;
}

export interface FileImportLine {
  name: string;
  ok: boolean;
  message: string;
}

export interface FileImportProgress {
  lines: FileImportLine[];
  total: number;
  busy: boolean;
  missingNodeTypes: string[];
}

export const NO_JSON_IN_FOLDER_TEXT = "That folder has no .json files.";

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** The .json files directly in the picked folder, sorted by name. */
export function folderJsonFiles<T extends WorkflowFile>(files: readonly T[]): T[] {
  return files
    .filter((f) => /\.json$/i.test(f.name))
    .filter((f) => (f.webkitRelativePath ?? f.name).split("/").filter(Boolean).length <= 2)
    .sort((a, b) => byName.compare(a.name, b.name));
}

/** "Imported 2 of 3", with ", reading the next file…" while more are coming. */
export function importSummary(progress: FileImportProgress): string {
  const ok = progress.lines.filter((l) => l.ok).length;
  return `Imported ${ok} of ${progress.total}${progress.busy ? ", reading the next file…" : ""}`;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Imports the files in order. One file takes the typed name (else its file
 * name); several are each named after their file.
 */
export async function importWorkflowFiles(
  files: readonly WorkflowFile[],
  typedName: string,
  readDefinitions: DefinitionsReader,
  onProgress: (progress: FileImportProgress) => void = () => {},
): Promise<FileImportProgress> {
  const progress: FileImportProgress = { lines: [], total: files.length, busy: true, missingNodeTypes: [] };
  const missing = new Set<string>();
  for (const file of files) {
    const name = workflowNameFor(files.length === 1 ? typedName : "", file.name);
    let line: FileImportLine;
    let text: string | null = null;
    try {
      text = await file.text();
    } catch (error) {
      line = { name: file.name, ok: false, message: "Could not read that file: " + errorText(error) };
    }
    if (text !== null) {
      const outcome = await importAndInstall(text, name, readDefinitions, file.name);
      for (const type of outcome.missingNodeTypes) missing.add(type);
      line = { name: file.name, ok: outcome.ok, message: outcome.message };
    }
    progress.lines = [...progress.lines, line!];
    progress.missingNodeTypes = [...missing].sort();
    progress.busy = progress.lines.length < files.length;
    onProgress({ ...progress });
  }
  progress.busy = false;
  return progress;
}

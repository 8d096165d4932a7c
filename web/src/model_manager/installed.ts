// The Model Manager's "Installed" list as plain data: one entry per model
// file (or Ollama model, or voice) with its category, size, place and engine,
// and how it can be removed. Built from what the backend and the model
// inventory answer; nothing here talks to the backend.
import type { EngineModelFile } from "../bridge/commands";
import { isEmbeddingGgufName } from "../engine/bundled_models";
import type { ModelRecord } from "../models/types";
import { categoryOfComfyFile, componentKind, type CategoryId } from "./categories";

export type EngineName = "Velto Engine" | "Ollama" | "LM Studio" | "ComfyUI" | "Piper";

// How the entry leaves the machine: a file to the Trash, an Ollama model
// removed through Ollama, or nothing the program can do.
export type Removal =
  | { kind: "file"; filename: string; destDir: string }
  | { kind: "comfy"; filename: string; subfolder: string }
  | { kind: "ollama"; name: string }
  | { kind: "none"; reason: string };

export interface InstalledEntry {
  // Unique across the list.
  id: string;
  category: CategoryId;
  // What the row shows, and the file or model name searches match.
  label: string;
  fileName: string;
  sizeBytes: number;
  // The folder it lives in, or a place name ("Ollama's model store").
  location: string;
  // The folder "Open folder" shows, when the entry has one.
  folder: string | null;
  engine: EngineName;
  // "VAE", "Text encoder", "Embedding model"… for entries that are not plain models.
  kind: string | null;
  removal: Removal;
  // GGUF chat models: the path, and what the image-part offer reads.
  path?: string;
  imagePartInstalled?: boolean;
  supportsVision?: boolean;
  // The model key the benchmark and the chat picker know it by.
  modelKey?: string;
}

export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

function bytes(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

// The built-in engine's GGUF files (every folder it scans).
export function entriesFromEngineFiles(files: readonly EngineModelFile[]): InstalledEntry[] {
  const entries: InstalledEntry[] = [];
  for (const file of files) {
    if (!file || typeof file.name !== "string" || typeof file.path !== "string") continue;
    const folder = folderOf(file.path);
    const embedding = isEmbeddingGgufName(file.name);
    const entry: InstalledEntry = {
      id: `engine:${file.path}`,
      category: "chat",
      label: file.name,
      fileName: baseName(file.path),
      sizeBytes: bytes(file.size),
      location: folder,
      folder,
      engine: "Velto Engine",
      kind: embedding ? "Embedding model" : null,
      removal: { kind: "file", filename: baseName(file.path), destDir: folder },
      path: file.path,
      modelKey: embedding ? undefined : `openai::${file.name}`,
    };
    if (typeof file.imagePart === "boolean") entry.imagePartInstalled = file.imagePart;
    if (typeof file.vision === "boolean") entry.supportsVision = file.vision;
    entries.push(entry);
  }
  return entries;
}

function isLmStudio(row: ModelRecord): boolean {
  return Boolean(row.lmsKey) || /lm\s*studio/i.test(row.providerName ?? "");
}

// Ollama's and LM Studio's chat models from the model inventory.
export function entriesFromModelRows(rows: readonly ModelRecord[]): InstalledEntry[] {
  const entries: InstalledEntry[] = [];
  for (const row of rows) {
    if (row.type !== "text") continue;
    if (row.provider === "ollama") {
      entries.push({
        id: `ollama:${row.model}`,
        category: "chat",
        label: row.displayName ?? row.model,
        fileName: row.model,
        sizeBytes: bytes(row.size),
        location: "Ollama's model store",
        folder: null,
        engine: "Ollama",
        kind: null,
        removal: { kind: "ollama", name: row.model },
        modelKey: row.name,
      });
    } else if (isLmStudio(row)) {
      const path = typeof row.path === "string" && row.path ? row.path : null;
      const gguf = path !== null && /\.gguf$/i.test(path);
      entries.push({
        id: `lmstudio:${row.lmsKey ?? row.model}`,
        category: "chat",
        label: row.displayName ?? row.model,
        fileName: path ? baseName(path) : row.model,
        sizeBytes: bytes(row.size),
        location: path ? folderOf(path) : "LM Studio's models folder",
        folder: path ? folderOf(path) : null,
        engine: "LM Studio",
        kind: null,
        removal: gguf
          ? { kind: "file", filename: baseName(path!), destDir: folderOf(path!) }
          : { kind: "none", reason: "Remove this model in LM Studio." },
        modelKey: row.name,
      });
    }
  }
  return entries;
}

// ComfyUI's model folders: folder → file names as ComfyUI lists them (names
// may hold a subfolder), with sizes by file name and the folder paths.
export function entriesFromComfyLists(
  lists: Readonly<Record<string, readonly string[]>>,
  sizes: Readonly<Record<string, number>>,
  folderPaths: Readonly<Record<string, string>>,
): InstalledEntry[] {
  const entries: InstalledEntry[] = [];
  const seen = new Set<string>();
  for (const [folder, names] of Object.entries(lists)) {
    for (const name of names) {
      const category = categoryOfComfyFile(folder, name);
      if (!category) continue;
      const id = `comfy:${folder}/${name}`;
      if (seen.has(id)) continue;
      seen.add(id);
      const root = folderPaths[folder] ?? null;
      const inner = name.replace(/\\/g, "/");
      const sub = inner.includes("/") ? folderOf(inner) : "";
      const where = root ? (sub ? `${root}/${sub}` : root) : null;
      entries.push({
        id,
        category,
        label: baseName(inner),
        fileName: baseName(inner),
        sizeBytes: bytes(sizes[`${folder}/${name}`] ?? sizes[name]),
        location: where ?? `ComfyUI's ${folder} folder`,
        folder: where,
        engine: "ComfyUI",
        kind: componentKind(folder),
        removal: { kind: "comfy", filename: name, subfolder: folder },
      });
    }
  }
  return entries;
}

// The read-aloud voices installed for Piper.
export function entriesFromVoices(voices: readonly string[], labels: Readonly<Record<string, string>> = {}): InstalledEntry[] {
  return voices.map((voice) => ({
    id: `voice:${voice}`,
    category: "voice" as const,
    label: labels[voice] ?? voice,
    fileName: voice,
    sizeBytes: 0,
    location: "Read-aloud voices",
    folder: null,
    engine: "Piper" as const,
    kind: "Voice",
    removal: { kind: "none" as const, reason: "Voices stay installed; pick another one in Settings, Speech." },
  }));
}

// ---- views over the list ------------------------------------------------------

export function countByCategory(entries: readonly InstalledEntry[]): Record<CategoryId, number> {
  const counts: Record<CategoryId, number> = { chat: 0, image: 0, video: 0, music: 0, voice: 0, components: 0 };
  for (const entry of entries) counts[entry.category] += 1;
  return counts;
}

export function totalBytes(entries: readonly InstalledEntry[]): number {
  return entries.reduce((sum, entry) => sum + entry.sizeBytes, 0);
}

// Case-insensitive, word by word: every word of the search text appears in
// one of the fields ("wan animate" finds "Wan 2.2 Animate Q4").
export function matchesWords(fields: readonly string[], search: string): boolean {
  const words = search.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const lower = fields.map((field) => field.toLowerCase());
  return words.every((word) => lower.some((field) => field.includes(word)));
}

export function matchesSearch(entry: Pick<InstalledEntry, "label" | "fileName" | "location" | "kind">, search: string): boolean {
  return matchesWords([entry.label, entry.fileName, entry.location, entry.kind ?? ""], search);
}

// The entries of one category, by name.
export function entriesOf(entries: readonly InstalledEntry[], category: CategoryId, search = ""): InstalledEntry[] {
  return entries
    .filter((entry) => entry.category === category && matchesSearch(entry, search))
    .sort((a, b) => a.label.localeCompare(b.label) || a.id.localeCompare(b.id));
}

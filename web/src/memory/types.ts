// The memory entry, the memory settings and their fixed labels.
export type MemoryType = "user" | "feedback" | "project" | "reference";
export type MemorySourceKind = "chat" | "voice" | "screen";

export const MEMORY_TYPES: readonly MemoryType[] = ["user", "feedback", "project", "reference"];
export const MEMORY_SOURCE_KINDS: readonly MemorySourceKind[] = ["chat", "voice", "screen"];

export const TITLE_LIMIT = 60;
export const DESCRIPTION_LIMIT = 120;

export interface MemoryEntry {
  id: string;
  type: MemoryType;
  title: string;
  description: string;
  content: string;
  tags: string[];
  createdAt: number;
  updatedAt: number;
  source: string;
  sourceKind?: MemorySourceKind;
  confirmedAt?: number;
  sensitive?: boolean;
  scope?: string;
  supersededBy?: string;
  supersedesId?: string;
  stale?: boolean;
  validFrom?: number;
}

export interface MemorySettings {
  autoExtractEnabled: boolean;
  autoExtractInAllModes: boolean;
  maxMemoriesInPrompt: number;
  maxMemoryChars: number;
  maxMemoriesOverride?: number;
}

export const DEFAULT_MEMORY_SETTINGS: MemorySettings = {
  autoExtractEnabled: true,
  autoExtractInAllModes: true,
  maxMemoriesInPrompt: 10,
  maxMemoryChars: 3000,
};

// Headings of the prompt block.
export const PROMPT_LABELS: Record<MemoryType, string> = {
  user: "About the user",
  feedback: "User feedback / corrections",
  project: "Project context",
  reference: "References",
};

// Headings of the Markdown export.
export const EXPORT_LABELS: Record<MemoryType, string> = {
  user: "User",
  feedback: "Feedback",
  project: "Project",
  reference: "References",
};

export function isOutOfDate(entry: Pick<MemoryEntry, "stale" | "supersededBy">): boolean {
  return entry.stale === true || (typeof entry.supersededBy === "string" && entry.supersededBy !== "");
}

// Shared memories are the ones any prompt may carry: not sensitive, no scope.
export function isShared(entry: Pick<MemoryEntry, "sensitive" | "scope">): boolean {
  return entry.sensitive !== true && entry.scope === undefined;
}

export function isMemoryType(value: unknown): value is MemoryType {
  return typeof value === "string" && (MEMORY_TYPES as readonly string[]).includes(value);
}

export function isSourceKind(value: unknown): value is MemorySourceKind {
  return typeof value === "string" && (MEMORY_SOURCE_KINDS as readonly string[]).includes(value);
}

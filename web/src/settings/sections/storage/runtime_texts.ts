// The voice-and-Python folder as the backend reports it, read defensively,
// and the lines the section shows for its entries and for a move's outcome.
import { formatBytes } from "../../../ui/format";

export interface RuntimeEntry {
  kind: string;
  path: string;
  installed: boolean;
  bytes: number;
  atTarget: boolean;
}

export interface RuntimeStatus {
  chosen: string;
  defaultFolder: string;
  entries: RuntimeEntry[];
  moving: boolean;
}

export interface MoveOutcome {
  kind: string;
  status: string;
  to: string;
  detail: string;
}

export const INSIDE_ENGINE_FOLDER_TEXT =
  "This is inside the Velto Engine folder, which Velto AI scans for models. Give the voice engine and the Python a folder of their own.";
export const MOVING_TEXT = "Moving the files. This can take several minutes.";
export const LOOKING_TEXT = "Looking for what is installed…";

const LABELS: Record<string, string> = {
  voice: "Voice engine",
  python: "Velto AI's own Python",
  piperVoices: "Read-aloud voices",
};

export function runtimeLabel(kind: string): string {
  return Object.hasOwn(LABELS, kind) ? LABELS[kind] : kind;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function readRuntimeStatus(answer: unknown): RuntimeStatus {
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const entries = Array.isArray(record.entries) ? record.entries : [];
  return {
    chosen: text(record.chosen),
    defaultFolder: text(record.defaultFolder),
    moving: record.moving === true,
    entries: entries
      .filter((entry): entry is Record<string, unknown> => Boolean(entry) && typeof entry === "object")
      .map((entry) => ({
        kind: text(entry.kind),
        path: text(entry.path),
        installed: entry.installed === true,
        bytes: typeof entry.bytes === "number" && Number.isFinite(entry.bytes) ? entry.bytes : 0,
        atTarget: entry.atTarget === true,
      })),
  };
}

export function readMoveOutcomes(answer: unknown): MoveOutcome[] {
  const list = Array.isArray(answer) ? answer : [];
  return list
    .filter((item): item is Record<string, unknown> => Boolean(item) && typeof item === "object")
    .map((item) => ({ kind: text(item.kind), status: text(item.status), to: text(item.to), detail: text(item.detail) }));
}

function sized(words: string, bytes: number): string {
  return bytes > 0 ? `${words} (${formatBytes(bytes)})` : words;
}

// "Installed here (1.5 GB)." and the like; `chosen` tells whether the user
// picked a folder of their own.
export function runtimeEntryLine(entry: RuntimeEntry, chosen: boolean): string {
  if (!entry.installed) return "Not installed. A new install goes here.";
  if (entry.atTarget) return sized("Installed here", entry.bytes) + ".";
  if (chosen) return sized("Installed in the old folder", entry.bytes) + ". It keeps working there until you move it.";
  return sized("Installed in a folder chosen earlier", entry.bytes) + ". It keeps working there.";
}

export function needsMove(status: RuntimeStatus): boolean {
  return Boolean(status.chosen) && status.entries.some((entry) => entry.installed && !entry.atTarget);
}

export function moveOutcomeLine(outcome: MoveOutcome): string {
  const kind = runtimeLabel(outcome.kind);
  const detail = outcome.detail.trim();
  if (outcome.status === "moved") return `${kind}: moved to ${outcome.to}.`;
  if (outcome.status === "movedOldKept") return `${kind}: moved to ${outcome.to}.${detail ? " " + detail : ""}`;
  return `${kind}: not moved.${detail ? " " + detail : ""}`;
}

// The line terminal's rules: entries and history, folder changes, the two
// command forms for them, and escape-sequence removal.
export const MAX_ENTRIES = 1500;
export const MAX_HISTORY = 100;
export const COMMAND_TIMEOUT_MS = 600000;
export const START_NOTE = "Velto Code terminal. Commands run one at a time in your project folder.";
export const NEEDS_APP_NOTE = "The terminal needs the Velto AI desktop app.";
export const RUNNING_PLACEHOLDER = "running (Ctrl+C to stop)";
export const IDLE_PLACEHOLDER = "type a command and press Enter";

export type EntryKind = "cmd" | "out" | "err" | "info";

export interface TerminalEntry {
  kind: EntryKind;
  text: string;
}

export function appendEntries(entries: TerminalEntry[], added: TerminalEntry[]): TerminalEntry[] {
  const next = entries.concat(added);
  return next.length > MAX_ENTRIES ? next.slice(next.length - MAX_ENTRIES) : next;
}

// Newest first, each command once, at most MAX_HISTORY.
export function addToHistory(history: string[], command: string): string[] {
  return [command, ...history.filter((c) => c !== command)].slice(0, MAX_HISTORY);
}

// CSI and OSC sequences and lone escapes.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]/g;

export function stripEscapes(text: string): string {
  return text.replace(ESCAPES, "");
}

export function randomId(prefix: string): string {
  const random = Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `${prefix}${Date.now().toString(36)}${random}`;
}

export interface FolderChange {
  // null: the home folder.
  path: string | null;
}

const CD_WORDS = /^(cd|chdir|set-location|sl)(?:\s+|$)/i;

// A folder change, or nothing when the command is anything else (a second
// command after ";", "&", "|" or a redirection outside quotes makes it one).
export function parseFolderChange(command: string): FolderChange | null {
  const text = command.trim();
  const word = CD_WORDS.exec(text);
  if (!word) return null;
  let rest = text.slice(word[0].length);
  if (/^\/d(\s+|$)/i.test(rest)) rest = rest.replace(/^\/d\s*/i, "");
  let path = "";
  let quote: string | null = null;
  for (let i = 0; i < rest.length; i++) {
    const char = rest[i];
    if (quote) {
      if (char === quote) quote = null;
      else path += char;
    } else if ((char === '"' || char === "'") && rest.indexOf(char, i + 1) !== -1) {
      // A quote opens only when it is closed later; a lone one is part of the name.
      quote = char;
    } else if (";&|<>".includes(char)) {
      return null;
    } else {
      path += char;
    }
  }
  path = path.trim();
  return { path: path === "" || path === "~" ? null : path };
}

export function folderChangeCommand(change: FolderChange, windows: boolean): string {
  if (windows) {
    if (change.path === null) return "Set-Location ~; (Get-Location).Path";
    return `Set-Location -LiteralPath '${change.path.replace(/'/g, "''")}'; (Get-Location).Path`;
  }
  if (change.path === null) return "cd ~ && pwd";
  return `cd '${change.path.replace(/'/g, "'\\''")}' && pwd`;
}

// The folder a successful change printed last.
export function folderFromOutput(stdout: string): string | null {
  const lines = stripEscapes(stdout)
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  return lines.length ? lines[lines.length - 1] : null;
}

export function outputEntries(text: string, kind: "out" | "err"): TerminalEntry[] {
  if (!text) return [];
  const lines = stripEscapes(text).split(/\r?\n/).map((l) => l.replace(/\s+$/, ""));
  while (lines.length && lines[lines.length - 1] === "") lines.pop();
  return lines.map((line) => ({ kind, text: line }));
}

export interface RunAnswer {
  stdout?: string;
  stderr?: string;
  exitCode?: number | null;
  timedOut?: boolean;
  cancelled?: boolean;
}

export function endLine(answer: RunAnswer, seconds: number): string {
  if (answer.cancelled) return "Stopped.";
  if (answer.timedOut) return "Timed out after 10 minutes.";
  const code = typeof answer.exitCode === "number" ? String(answer.exitCode) : "?";
  return `Exit code ${code} in ${seconds.toFixed(1)}s`;
}

export function promptOf(folder: string | null): string {
  if (!folder) return "~ >";
  const parts = folder.split(/[\\/]/).filter(Boolean);
  return `${parts.length ? parts[parts.length - 1] : folder} >`;
}

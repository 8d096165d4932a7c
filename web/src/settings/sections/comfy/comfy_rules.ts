// What the "ComfyUI (Image & Video)" section makes of the backend's answers:
// the status line, whether a host is this machine, the folder lines and the
// port field.

export interface ComfyStatus {
  running: boolean;
  ownedByApp: boolean;
  stalled: boolean;
  starting: boolean;
  found: boolean;
  complete: boolean;
  path: string;
  host: string;
  port: number;
  isLocal: boolean;
}

export function readComfyStatus(answer: unknown): ComfyStatus {
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return {
    running: record.running === true,
    ownedByApp: record.ownedByApp === true,
    stalled: record.stalled === true,
    starting: record.starting === true,
    found: record.found === true,
    complete: record.complete !== false,
    path: typeof record.path === "string" ? record.path : "",
    host: typeof record.host === "string" ? record.host : "",
    port: typeof record.port === "number" ? record.port : 0,
    isLocal: record.isLocal !== false,
  };
}

export type StatusTone = "ok" | "warn" | "busy" | "off";

export function statusLine(status: ComfyStatus): { label: string; tone: StatusTone } {
  if (status.running) return { label: status.ownedByApp ? "Running" : "Running (started outside Velto AI)", tone: "ok" };
  if (status.stalled) return { label: "Not responding", tone: "warn" };
  if (status.starting) return { label: "Starting", tone: "busy" };
  if (status.found) return { label: "Stopped", tone: "off" };
  return { label: "Not Installed", tone: "off" };
}

export const STALLED_TEXT =
  "ComfyUI has been starting for a while without answering on its port. Use Show output below to see what it printed.";
export const REMOTE_NOTE = "Remote ComfyUI, start/stop/install not available from Velto AI. Manage the process on the server.";

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "::1", "0.0.0.0"]);

export const isLocalComfyHost = (host: string): boolean => LOCAL_HOSTS.has(host.trim().toLowerCase());

/** A port from 1 to 65535, else null. */
export function parsePort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? port : null;
}

export interface FolderTargets {
  models: { key: string; dir: string; source: string }[];
  input: string;
  output: string;
  problems: string[];
}

/** The folder list, or null when the backend shows none. */
export function readFolderTargets(answer: unknown): FolderTargets | null {
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  if (record.shown !== true) return null;
  const models = Array.isArray(record.models)
    ? record.models
        .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === "object")
        .map((entry) => ({ key: String(entry.key ?? ""), dir: String(entry.dir ?? ""), source: String(entry.source ?? "") }))
    : [];
  const problems = Array.isArray(record.problems) ? record.problems.map((problem) => String(problem)) : [];
  return { models, input: String(record.input ?? ""), output: String(record.output ?? ""), problems };
}

/** "running ComfyUI" and "ComfyUI folder" as they are; a settings file by its name. */
export function folderSourceLabel(source: string): string {
  if (source === "running ComfyUI" || source === "ComfyUI folder") return source;
  const parts = source.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : source;
}

export function folderLine(key: string, dir: string, source = ""): string {
  return source ? `${key}: ${dir} (${folderSourceLabel(source)})` : `${key}: ${dir}`;
}

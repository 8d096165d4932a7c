// The voice loop as the Voice view sees it: the answers of the voice-loop
// commands read into typed records, and the sentences the view shows.
import { formatBytes, formatDownloadProgress } from "../ui/format";

export type SidecarState = "stopped" | "starting" | "ready" | "failed";

export interface VoiceLoopStatus {
  installed: boolean;
  installing: boolean;
  state: SidecarState;
  running: boolean;
  port: number | null;
  error: { code: string; message: string } | null;
  logTail: string[];
  memoryBytes: number | null;
}

export interface VoiceOption {
  name: string;
  bytes: number;
  installed: boolean;
}

export interface VoiceLoopRequirements {
  supported: boolean;
  unsupportedReason: string | null;
  installed: boolean;
  voice: string;
  voices: VoiceOption[];
  downloadBytes: number;
  diskBytesNeeded: number;
  diskBytesFree: number | null;
  enoughSpace: boolean;
}

export type SetupState = "idle" | "running" | "complete" | "cancelled" | "error";

export interface VoiceSetup {
  status: SetupState;
  phase: string;
  message: string;
  currentFile: string | null;
  bytesDone: number;
  bytesTotal: number;
  bytesPerSecond: number;
  error: string | null;
}

type Json = Record<string, unknown>;

const asObject = (value: unknown): Json => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {});
const asText = (value: unknown): string => (typeof value === "string" ? value : "");
const asCount = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);
const asTextOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const SIDECAR_STATES: readonly SidecarState[] = ["stopped", "starting", "ready", "failed"];
const SETUP_STATES: readonly SetupState[] = ["idle", "running", "complete", "cancelled", "error"];

export function readVoiceLoopStatus(answer: unknown): VoiceLoopStatus {
  const json = asObject(answer);
  const state = SIDECAR_STATES.find((entry) => entry === json.state) ?? "stopped";
  const error = json.error && typeof json.error === "object" ? asObject(json.error) : null;
  return {
    installed: json.installed === true,
    installing: json.installing === true,
    state,
    running: json.running === true,
    port: typeof json.port === "number" ? json.port : null,
    error: error ? { code: asText(error.code), message: asText(error.message) } : null,
    logTail: Array.isArray(json.logTail) ? json.logTail.filter((line): line is string => typeof line === "string") : [],
    memoryBytes: typeof json.memoryBytes === "number" ? json.memoryBytes : null,
  };
}

export function readVoiceLoopRequirements(answer: unknown): VoiceLoopRequirements {
  const json = asObject(answer);
  const voices = Array.isArray(json.voices) ? json.voices.map(asObject) : [];
  return {
    supported: json.supported === true,
    unsupportedReason: asTextOrNull(json.unsupportedReason),
    installed: json.installed === true,
    voice: asText(json.voice),
    voices: voices
      .filter((voice) => typeof voice.name === "string" && voice.name)
      .map((voice) => ({ name: asText(voice.name), bytes: asCount(voice.bytes), installed: voice.installed === true })),
    downloadBytes: asCount(json.downloadBytes),
    diskBytesNeeded: asCount(json.diskBytesNeeded),
    diskBytesFree: typeof json.diskBytesFree === "number" ? json.diskBytesFree : null,
    enoughSpace: json.enoughSpace !== false,
  };
}

export function readVoiceSetup(answer: unknown): VoiceSetup {
  const json = asObject(answer);
  return {
    status: SETUP_STATES.find((entry) => entry === json.status) ?? "idle",
    phase: asText(json.phase),
    message: asText(json.message),
    currentFile: asTextOrNull(json.currentFile),
    bytesDone: asCount(json.bytesDone),
    bytesTotal: asCount(json.bytesTotal),
    bytesPerSecond: asCount(json.bytesPerSecond),
    error: asTextOrNull(json.error),
  };
}

export const VOICE_VIEW_TEXTS = {
  title: "Voice",
  intro:
    "A spoken conversation with your local model: speech recognition, the model's answer and speech output, all on this machine in a process of its own.",
  setUp: "Set up",
  setUpAgain: "Set up again",
  cancel: "Cancel",
  start: "Start",
  stop: "Stop",
  remove: "Remove voice loop",
  confirmRemove: "Click again to remove",
  voice: "Voice",
  log: "Log",
  notInstalled: "The voice loop is not set up yet.",
  cancelled: "The setup was cancelled. Set up again to continue where it stopped.",
  retry: "Try again",
} as const;

const STATE_TEXTS: Record<SidecarState, string> = {
  stopped: "Stopped",
  starting: "Starting…",
  ready: "Running",
  failed: "Failed",
};

/** The state line: "Running on port 5123, 210.0 MB in memory", "Stopped", … */
export function stateLine(status: VoiceLoopStatus): string {
  let text = STATE_TEXTS[status.state];
  if (status.state === "ready" && status.port !== null) text += ` on port ${status.port}`;
  const up = status.state === "ready" || status.state === "starting";
  if (up && status.running && status.memoryBytes !== null && status.memoryBytes > 0) text += `, ${formatBytes(status.memoryBytes)} in memory`;
  return text;
}

/** What a setup still downloads and needs on disk, or null when nothing is left. */
export function setupNeedsText(requirements: VoiceLoopRequirements): string | null {
  if (requirements.downloadBytes === 0 && requirements.diskBytesNeeded === 0) return null;
  let text = `The setup downloads ${formatBytes(requirements.downloadBytes)} and needs ${formatBytes(requirements.diskBytesNeeded)} of disk space.`;
  if (!requirements.enoughSpace && requirements.diskBytesFree !== null) {
    text += ` Only ${formatBytes(requirements.diskBytesFree)} is free on that disk: free some space first.`;
  }
  return text;
}

const PHASE_TEXTS: Record<string, string> = {
  checking: "Checking what is already installed",
  python: "Python",
  environment: "Python environment",
  packages: "Packages",
  models: "Models",
  done: "Done",
};

/** One line about a running setup: its step, its message and the download progress. */
export function setupProgressText(setup: VoiceSetup): string {
  const phase = PHASE_TEXTS[setup.phase] ?? setup.phase;
  const message = setup.message && setup.message !== phase ? `: ${setup.message}` : "";
  return `${phase}${message}${formatDownloadProgress(setup.bytesDone, setup.bytesTotal, setup.bytesPerSecond)}`;
}

/** The voices as the picker lists them: a voice not on this machine yet says its size. */
export function voiceOptionLabel(voice: VoiceOption): string {
  return voice.installed ? voice.name : `${voice.name}, download ${formatBytes(voice.bytes)}`;
}

// Reading the diagnostics probe (`system_health`) for the "Troubleshoot"
// section: why a probe failed, the backend badges and the host rows.
export const PROBE_BROWSER_TEXT =
  "The diagnostics probe only runs in the desktop app. Nothing is wrong with this browser tab — it has no local backend behind it.";
export const PROBE_OLD_APP_TEXT = "This version of the app cannot run the diagnostics probe. Updating usually fixes it.";
export const PROBE_FAILED_TEXT = "The diagnostics probe could not finish.";
export const LOG_BROWSER_TEXT = "Written by the desktop app only. In the browser the console is the log.";

const LOW_DISK_GB = 10;

export interface ProbeFailure {
  lead: string;
  detail: string | null;
  /** A neutral note rather than an error. */
  neutral: boolean;
}

export function explainProbeFailure(message: string, inShell: boolean): ProbeFailure {
  const unknownCommand = /unknown backend command/i.test(message);
  if (unknownCommand && !inShell) return { lead: PROBE_BROWSER_TEXT, detail: null, neutral: true };
  if (unknownCommand) return { lead: PROBE_OLD_APP_TEXT, detail: message, neutral: false };
  return { lead: PROBE_FAILED_TEXT, detail: message, neutral: false };
}

export interface BackendProbe {
  status: string;
  detail: string;
  endpoint: string;
}

export interface HealthReport {
  version: string;
  host: Record<string, unknown>;
  ollama: BackendProbe;
  comfyui: BackendProbe;
  lm_studio: BackendProbe;
}

function probeOf(value: unknown): BackendProbe {
  const raw = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    status: typeof raw.status === "string" ? raw.status : "error",
    detail: typeof raw.detail === "string" ? raw.detail : "",
    endpoint: typeof raw.endpoint === "string" ? raw.endpoint : "",
  };
}

export function readHealthReport(answer: unknown): HealthReport {
  const raw = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  return {
    version: typeof raw.version === "string" ? raw.version : "",
    host: raw.host && typeof raw.host === "object" ? (raw.host as Record<string, unknown>) : {},
    ollama: probeOf(raw.ollama),
    comfyui: probeOf(raw.comfyui),
    lm_studio: probeOf(raw.lm_studio),
  };
}

export type BadgeTone = "ok" | "muted" | "warn" | "error";

export function backendBadge(status: string, switchedOff = false): { label: string; tone: BadgeTone } {
  switch (status) {
    case "ok":
      return switchedOff ? { label: "Reachable, switched off", tone: "muted" } : { label: "Reachable", tone: "ok" };
    case "unreachable":
      return { label: "Not running", tone: "muted" };
    case "timeout":
      return { label: "Reachable, slow to answer", tone: "warn" };
    case "not_installed":
      return { label: "Not installed", tone: "muted" };
    default:
      return { label: "Error", tone: "error" };
  }
}

function num(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

const gb = (value: number) => `${Math.round(value * 10) / 10}`;

export interface HostRow {
  label: string;
  value: string;
  warn?: boolean;
}

export function hostRows(report: HealthReport, mac: boolean): HostRow[] {
  const host = report.host;
  const text = (key: string) => (typeof host[key] === "string" ? (host[key] as string) : "");
  const ram = num(host.ram_gb);
  const disk = num(host.disk_free_gb);
  const rows: HostRow[] = [
    { label: "Velto AI version", value: report.version ? `v${report.version}` : "unknown" },
    { label: "OS", value: [text("os"), text("os_version")].filter(Boolean).join(" ") || "unknown" },
    { label: "Arch / CPUs", value: `${text("arch") || "unknown"} / ${num(host.cpu_count) ?? "?"}` },
    { label: "RAM", value: ram === null ? "unknown" : `${gb(ram)} GB` },
    { label: "Disk free (home)", value: disk === null ? "unknown" : `${gb(disk)} GB`, warn: disk !== null && disk < LOW_DISK_GB },
  ];
  if (!mac) {
    const total = num(host.vram_total_gb);
    const free = num(host.vram_free_gb);
    let vram = "not detected";
    if (total !== null) vram = free === null ? `${gb(total)} GB` : `${gb(free)} / ${gb(total)} GB free`;
    rows.push({ label: "VRAM (GPU)", value: vram });
  }
  return rows;
}

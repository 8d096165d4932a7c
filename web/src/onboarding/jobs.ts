// The records of the setup's install jobs (Ollama, LM Studio, ComfyUI and
// Python) and the transitions that move them.
export type JobId = "ollama" | "lmstudio" | "comfyui" | "python";
export type JobPhase = "idle" | "running" | "ready" | "failed";

export interface JobRecord {
  phase: JobPhase;
  status: string;
  logs: string[];
  error: string;
  received: number;
  total: number;
  speed: number;
  startedAt: number | null;
}

export const IDLE_JOB: JobRecord = Object.freeze({
  phase: "idle",
  status: "",
  logs: [],
  error: "",
  received: 0,
  total: 0,
  speed: 0,
  startedAt: null,
}) as JobRecord;

export interface JobProgress {
  status?: string;
  logs?: string[];
  received?: number;
  total?: number;
  speed?: number;
}

export type JobEvent =
  | { type: "start"; at: number; line?: string }
  | ({ type: "progress" } & JobProgress)
  | { type: "ready" }
  | { type: "fail"; error: string }
  | { type: "warn"; error: string }
  | { type: "reset" };

export function nextJob(job: JobRecord, event: JobEvent): JobRecord {
  switch (event.type) {
    case "start":
      return { ...IDLE_JOB, phase: "running", logs: event.line ? [event.line] : [], startedAt: event.at };
    case "progress":
      if (job.phase !== "running") return job;
      return {
        ...job,
        status: event.status ?? job.status,
        logs: event.logs ?? job.logs,
        received: event.received ?? job.received,
        total: event.total ?? job.total,
        speed: event.speed ?? job.speed,
      };
    case "ready":
      return { ...job, phase: "ready", error: "", startedAt: null };
    case "fail":
      return { ...job, phase: "failed", error: event.error, startedAt: null };
    case "warn":
      return { ...job, error: event.error };
    case "reset":
      return IDLE_JOB;
  }
}

const numberOf = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

// The progress fields of an install job's status answer; missing or malformed
// fields are left out so the record keeps what it had.
export function progressOf(answer: unknown): JobProgress {
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const progress: JobProgress = {};
  if (typeof record.status === "string") progress.status = record.status;
  if (Array.isArray(record.logs)) progress.logs = record.logs.filter((line): line is string => typeof line === "string");
  const received = numberOf(record.download_progress);
  const total = numberOf(record.download_total);
  const speed = numberOf(record.download_speed);
  if (received !== undefined) progress.received = received;
  if (total !== undefined) progress.total = total;
  if (speed !== undefined) progress.speed = speed;
  return progress;
}

// Minutes and two-digit seconds.
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// " • ETA m:ss" while speed and total are known and bytes remain, else "".
export function etaText(received: number, total: number, speed: number): string {
  if (!(speed > 0) || !(total > 0) || received >= total) return "";
  const seconds = Math.round((total - received) / Math.max(1, speed));
  return ` • ETA ${formatElapsed(seconds * 1000)}`;
}

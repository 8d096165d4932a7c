// The Studio's list of generations, newest first, kept in web storage.
export const JOBS_STORAGE = "velto-studio-jobs";
export const JOBS_KEPT = 40;
export const INTERRUPTED = "Interrupted. Run it again.";

export type JobStatus = "running" | "done" | "error";

export type JobResult =
  | { kind: "image"; url: string; urls?: string[] }
  | { kind: "video"; url: string }
  | { kind: "3d"; thumb?: string; files: Record<string, string>; taskId?: string; svc?: string; rigged?: boolean; animated?: boolean }
  | { kind: "text"; text: string; files?: Record<string, string>; thumb?: string };

export interface Job {
  id: string;
  engine: string;
  label: string;
  prompt?: string;
  images?: string[];
  src?: { taskId: string } | { url: string };
  v?: Record<string, unknown>;
  status: JobStatus;
  progress: number;
  result?: JobResult;
  error?: string;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newJobId(now = Date.now(), random = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i += 1) tail += BASE36[Math.floor(random() * 36) % 36];
  return `j${now.toString(36)}${tail}`;
}

function isJob(value: unknown): value is Job {
  if (!value || typeof value !== "object") return false;
  const job = value as Job;
  return typeof job.id === "string" && typeof job.engine === "string" && typeof job.status === "string";
}

/** The stored list; running jobs died with the last page and become errors. */
export function loadJobs(storage: Storage): Job[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(JOBS_STORAGE) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isJob).map((job) => (job.status === "running" ? { ...job, status: "error", error: INTERRUPTED } : job));
}

/** What is stored of a job: never its pictures, and no data-URL image (too large). */
export function storedForm(job: Job): Job {
  const { images: _images, ...rest } = job;
  const result = rest.result;
  if (result?.kind === "image" && result.url.startsWith("data:")) {
    return { ...rest, result: { ...result, url: "", urls: (result.urls ?? []).filter((u) => !u.startsWith("data:")) } };
  }
  return rest;
}

export function saveJobs(storage: Storage, jobs: Job[]): Job[] {
  const kept = jobs.slice(0, JOBS_KEPT);
  try {
    storage.setItem(JOBS_STORAGE, JSON.stringify(kept.map(storedForm)));
  } catch {
    // Storage full: the list still shows this session's jobs.
  }
  return kept;
}

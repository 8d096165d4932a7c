// How a tool's request to Krea, Meshy or Hi3D becomes a finished result.
import { meshyFiles } from "./meshy_files";
import { poll } from "./poll";
import type { Relay, RelayBody } from "./relay";
import type { JobResult } from "./jobs";

export type Progress = (percent: number) => void;

/** Removes empty, missing and not-a-number values before a body is sent. */
export function dropEmpty<T extends Record<string, unknown>>(body: T): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(body)) {
    if (value === undefined || value === null || value === "") continue;
    if (typeof value === "number" && Number.isNaN(value)) continue;
    out[key] = value;
  }
  return out as Partial<T>;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

const KREA_FAILED = /fail|error|cancel/i;

export async function runKrea(relay: Relay, path: string, body: Record<string, unknown>, progress: Progress, pollMs = 3000): Promise<JobResult> {
  const started = await relay.call("krea", path, dropEmpty(body));
  const id = text(started.job_id) || text(started.id);
  if (!id) throw new Error("Krea did not return a job id.");
  const job = await poll({
    intervalMs: pollMs,
    onProgress: progress,
    check: async () => {
      const state = await relay.call("krea", `/jobs/${encodeURIComponent(id)}`);
      const result = (state.result ?? {}) as { urls?: unknown };
      const urls = Array.isArray(result.urls) ? result.urls.filter((u): u is string => typeof u === "string") : [];
      const status = text(state.status);
      if (urls.length || (status === "completed" && state.result)) return { urls };
      if (KREA_FAILED.test(status)) throw new Error(text(state.error) || text(state.message) || "Krea could not finish this one.");
      return undefined;
    },
  });
  if (!job.urls.length) throw new Error("Krea finished without a file.");
  const url = job.urls[0];
  return /\.(mp4|webm|mov)(\?|$)/i.test(url) || path.startsWith("/generate/video/")
    ? { kind: "video", url }
    : { kind: "image", url, urls: job.urls };
}

export interface MeshyTaskOptions {
  /** The task's own progress, mapped into a share of the job's bar. */
  span?: [number, number];
  pollMs?: number;
}

/** Starts a Meshy task and waits for it; answers the finished task. */
export async function runMeshyTask(
  relay: Relay,
  path: string,
  body: Record<string, unknown>,
  progress: Progress,
  options: MeshyTaskOptions = {},
): Promise<Record<string, unknown>> {
  const started = await relay.call("meshy", path, dropEmpty(body));
  const id = text(started.result);
  if (!id) throw new Error("Meshy did not return a task id.");
  const [from, to] = options.span ?? [0, 100];
  return poll({
    intervalMs: options.pollMs ?? 4000,
    check: async () => {
      const task = await relay.call("meshy", `${path}/${encodeURIComponent(id)}`);
      const status = text(task.status);
      if (typeof task.progress === "number") progress(Math.round(from + ((to - from) * Math.min(100, Math.max(0, task.progress))) / 100));
      if (status === "SUCCEEDED") return { ...task, id: text(task.id) || id };
      if (status === "FAILED" || status === "CANCELED") {
        const error = task.task_error as { message?: unknown } | undefined;
        throw new Error(text(error?.message) || "Meshy could not finish this one.");
      }
      return undefined;
    },
  });
}

export function meshy3dResult(task: Record<string, unknown>, flags: { rigged?: boolean; animated?: boolean } = {}): JobResult {
  return {
    kind: "3d",
    thumb: text(task.thumbnail_url) || undefined,
    files: meshyFiles(task),
    taskId: text(task.id),
    svc: "meshy",
    ...flags,
  };
}

export function meshyImageResult(task: Record<string, unknown>): JobResult {
  const urls = Array.isArray(task.image_urls) ? task.image_urls.filter((u): u is string => typeof u === "string") : [];
  if (!urls.length) throw new Error("Meshy finished without a picture.");
  return { kind: "image", url: urls[0], urls };
}

export function meshyReport(task: Record<string, unknown>): JobResult {
  const { preceding_tasks: _earlier, ...rest } = task;
  return { kind: "text", text: JSON.stringify(rest, null, 2).slice(0, 3000), files: meshyFiles(task), thumb: text(task.thumbnail_url) || undefined };
}

export const HI3D_FORMATS: Record<string, string> = { "1": "obj", "2": "glb", "3": "stl", "4": "fbx", "5": "usdz", "6": "3mf" };

export async function runHi3d(
  relay: Relay,
  createPath: string,
  queryPath: string,
  form: FormData,
  progress: Progress,
  options: { fileName: string; span?: [number, number]; pollMs?: number },
): Promise<JobResult> {
  const started = await relay.call("hi3d", createPath, form as RelayBody);
  const id = text((started.data as { task_id?: unknown } | undefined)?.task_id);
  if (!id) throw new Error("Hi3D did not return a task id.");
  const [from, to] = options.span ?? [0, 100];
  const data = await poll({
    intervalMs: options.pollMs ?? 5000,
    limitMs: 30 * 60_000,
    onProgress: (p) => progress(Math.round(from + ((to - from) * p) / 100)),
    check: async () => {
      const answer = await relay.call("hi3d", `${queryPath}?task_id=${encodeURIComponent(id)}`);
      const state = (answer.data ?? {}) as { state?: unknown; url?: unknown; cover_url?: unknown };
      if (state.state === "success") return state;
      if (state.state === "failed") throw new Error("Hi3D could not finish this one. Credits are refunded; try again.");
      return undefined;
    },
  });
  const url = text(data.url);
  if (!url) throw new Error("Hi3D finished without a file.");
  return { kind: "3d", files: { [options.fileName]: url }, thumb: text(data.cover_url) || undefined, taskId: id, svc: "hi3d" };
}

/** A picture as bytes, to send on: a data URL decoded, else fetched directly, else through the relay. */
export async function readPictureBack(address: string, session: { api: string; token: string } | null, doFetch: typeof fetch = fetch): Promise<Blob> {
  const fail = () => new Error("Could not read that picture back to send it on.");
  if (address.startsWith("data:")) {
    const response = await doFetch(address).catch(() => null);
    if (!response?.ok) throw fail();
    return response.blob();
  }
  const direct = await doFetch(address).catch(() => null);
  if (direct?.ok) return direct.blob();
  if (!session) throw fail();
  const relayed = await doFetch(`${session.api}/api/studio/fetch?url=${encodeURIComponent(address)}`, {
    headers: { authorization: `Bearer ${session.token}` },
  }).catch(() => null);
  if (!relayed?.ok) throw fail();
  return relayed.blob();
}

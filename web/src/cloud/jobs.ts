// The cloud's media-job API: uploads, submissions with their retry and
// price-change rules, polling, prices, the account's quota and content policy,
// and speech.
import {
  CloudJobError,
  POLLING_ABORTED_TEXT,
  QuoteChangedError,
  RENDER_TIMED_OUT_TEXT,
} from "./errors";
import { cloudErrorCode, cloudErrorOf, cloudErrorText, cloudFetch, readCloudBody, readCloudJson } from "./cloud_fetch";

export const CREATE_ORIGIN = "create-chat";
export const ORIGIN_HEADER = "x-kh-origin";
export const CREATE_TOOL_NAMES = ["create_options", "create_order"] as const;

export type JobKind = "image" | "video" | "audio";
export type JobStatus = "queued" | "running" | "succeeded" | "failed" | "canceled";
export type UploadRole = "source" | "mask" | "audio" | "video" | "train";
export type ContentPolicy = "strict" | "soft" | "off";

export interface JobRequest {
  kind: JobKind;
  model: string;
  prompt: string;
  params: Record<string, unknown> & { op?: string; client_request_id?: string };
}

export interface CloudJob {
  id: string;
  status: JobStatus;
  result_url?: string | null;
  error?: string | null;
  cost_units?: number;
  kind?: JobKind;
  model?: string;
  attestation?: unknown;
  [field: string]: unknown;
}

export interface ContentPolicyRecord {
  policy: ContentPolicy;
  ageConfirmedAt: string | null;
  ageConfirmationRequired: boolean;
}

type JsonRecord = Record<string, unknown>;
const isRecord = (value: unknown): value is JsonRecord => !!value && typeof value === "object" && !Array.isArray(value);
const enc = encodeURIComponent;
const JSON_HEADERS = { "content-type": "application/json" };

/** Waits, ending early (without failing) when the signal aborts. */
function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
  });
}

export function originHeaders(origin?: string | null): Record<string, string> {
  return origin ? { [ORIGIN_HEADER]: origin } : {};
}

export function isCreateToolName(name: string): boolean {
  return (CREATE_TOOL_NAMES as readonly string[]).includes(name);
}

export function isJobActive(job: Pick<CloudJob, "status"> | null | undefined): boolean {
  return job?.status === "queued" || job?.status === "running";
}

function isJobFinal(job: CloudJob): boolean {
  return job.status === "succeeded" || job.status === "failed" || job.status === "canceled";
}

function incomplete(status: number): CloudJobError {
  return new CloudJobError(`the server's answer arrived incomplete (${status})`, { status });
}

function storedPath(body: JsonRecord, status: number): string {
  if (typeof body.path !== "string" || !body.path) throw incomplete(status);
  return body.path;
}

export async function uploadInput(
  file: Blob | ArrayBuffer | Uint8Array,
  role: UploadRole,
  origin?: string | null,
): Promise<string> {
  const response = await cloudFetch(`/api/jobs/upload?role=${enc(role)}`, {
    method: "POST",
    headers: { "content-type": "application/octet-stream", ...originHeaders(origin) },
    body: file as BodyInit,
  });
  return storedPath(await readCloudJson(response), response.status);
}

export async function adoptInput(jobId: string, role: UploadRole, origin?: string | null): Promise<string> {
  const response = await cloudFetch("/api/jobs/adopt", {
    method: "POST",
    headers: { ...JSON_HEADERS, ...originHeaders(origin) },
    body: JSON.stringify({ job_id: jobId, role }),
  });
  return storedPath(await readCloudJson(response), response.status);
}

const RETRIED_STATUSES = new Set([0, 408, 502, 503, 504]);
export const SUBMIT_ATTEMPTS = 3;

export interface SubmitOptions {
  /** The wait before retry n is this × n (default 1000 ms). */
  retryDelayMs?: number;
  signal?: AbortSignal;
}

/** Submits a job; a repeated send carries the same client_request_id. */
export async function submitCloudJob(
  request: JobRequest,
  origin?: string | null,
  options: SubmitOptions = {},
): Promise<{ id: string; [field: string]: unknown }> {
  const params = { ...request.params };
  if (typeof params.client_request_id !== "string" || !params.client_request_id) {
    params.client_request_id = crypto.randomUUID();
  }
  const body = JSON.stringify({ ...request, params });
  const delay = options.retryDelayMs ?? 1000;
  let response!: Response;
  for (let attempt = 1; attempt <= SUBMIT_ATTEMPTS; attempt++) {
    const last = attempt === SUBMIT_ATTEMPTS;
    try {
      response = await cloudFetch("/api/jobs", {
        method: "POST",
        headers: { ...JSON_HEADERS, ...originHeaders(origin) },
        body,
        signal: options.signal,
      });
    } catch (error) {
      if (!last && error instanceof CloudJobError && RETRIED_STATUSES.has(error.status) && !options.signal?.aborted) {
        await pause(delay * attempt, options.signal);
        continue;
      }
      throw error;
    }
    if (!last && RETRIED_STATUSES.has(response.status) && !options.signal?.aborted) {
      await pause(delay * attempt, options.signal);
      continue;
    }
    break;
  }
  if (response.status === 409) {
    const { value } = await readCloudBody(response);
    const credits = isRecord(value) ? value.credits : undefined;
    const message = cloudErrorText(value) ?? "request failed (409)";
    if (cloudErrorCode(value) === "quote_changed" && typeof credits === "number" && Number.isFinite(credits)) {
      throw new QuoteChangedError(message, credits);
    }
    throw cloudErrorOf(response, value);
  }
  const answer = await readCloudJson(response);
  if (typeof answer.id !== "string" || !answer.id) throw incomplete(response.status);
  return answer as { id: string };
}

export async function getJob(id: string, signal?: AbortSignal): Promise<CloudJob> {
  const response = await cloudFetch(`/api/jobs/${enc(id)}`, { signal });
  const body = await readCloudJson(response);
  if (!isRecord(body.job) || typeof body.job.status !== "string") throw incomplete(response.status);
  return body.job as CloudJob;
}

export async function cancelJob(id: string): Promise<JsonRecord> {
  return readCloudJson(await cloudFetch(`/api/jobs/${enc(id)}/cancel`, { method: "POST" }));
}

export async function getQuota(): Promise<JsonRecord> {
  return readCloudJson(await cloudFetch("/api/jobs/quota"));
}

export async function getMe(): Promise<JsonRecord> {
  return readCloudJson(await cloudFetch("/api/me"));
}

export interface PollOptions {
  intervalMs?: number;
  timeoutMs?: number;
  signal?: AbortSignal;
  onTick?: (job: CloudJob) => void;
}

export const POLL_INTERVAL_MS = 2500;
export const POLL_TIMEOUT_MS = 15 * 60_000;
const POLL_MAX_BACKOFF_MS = 15_000;
const POLL_MAX_FAILURES = 5;

function isClientError(status: number): boolean {
  return status >= 400 && status < 500 && status !== 401 && status !== 408 && status !== 429;
}

/** Polls a job until it is final; see the error texts "render timed out" and "polling aborted". */
export async function pollJob(id: string, options: PollOptions = {}): Promise<CloudJob> {
  const interval = options.intervalMs ?? POLL_INTERVAL_MS;
  const deadline = Date.now() + (options.timeoutMs ?? POLL_TIMEOUT_MS);
  const { signal } = options;
  const aborted = () => new CloudJobError(POLLING_ABORTED_TEXT, { status: 0 });
  const timedOut = () => new CloudJobError(RENDER_TIMED_OUT_TEXT, { status: 0 });
  let failures = 0;
  for (;;) {
    if (signal?.aborted) throw aborted();
    let job: CloudJob;
    try {
      job = await getJob(id, signal);
    } catch (error) {
      if (signal?.aborted) throw aborted();
      failures += 1;
      const status = error instanceof CloudJobError ? error.status : 0;
      if (isClientError(status) || failures >= POLL_MAX_FAILURES) throw error;
      if (Date.now() >= deadline) throw timedOut();
      await pause(Math.min(interval * failures, POLL_MAX_BACKOFF_MS), signal);
      continue;
    }
    failures = 0;
    options.onTick?.(job);
    if (isJobFinal(job)) return job;
    if (Date.now() >= deadline) throw timedOut();
    await pause(interval, signal);
  }
}

/** The job's result address, or null on any failure. */
export async function jobResultUrl(id: string): Promise<string | null> {
  try {
    const job = await getJob(id);
    return typeof job.result_url === "string" && job.result_url ? job.result_url : null;
  } catch {
    return null;
  }
}

export type JobResultState = { state: "ok"; url: string } | { state: "gone" } | { state: "retry" };

export async function jobResultState(id: string): Promise<JobResultState> {
  try {
    const job = await getJob(id);
    return typeof job.result_url === "string" && job.result_url ? { state: "ok", url: job.result_url } : { state: "gone" };
  } catch {
    return { state: "retry" };
  }
}

export function normalizeContentPolicy(value: unknown): ContentPolicy {
  return value === "strict" || value === "off" ? value : "soft";
}

function contentPolicyRecord(body: JsonRecord): ContentPolicyRecord {
  const at = body.ageConfirmedAt ?? body.age_confirmed_at;
  const required = body.ageConfirmationRequired ?? body.age_confirmation_required;
  return {
    policy: normalizeContentPolicy(body.policy),
    ageConfirmedAt: typeof at === "string" && at ? at : null,
    ageConfirmationRequired: required !== false,
  };
}

export async function getContentPolicy(): Promise<ContentPolicyRecord> {
  return contentPolicyRecord(await readCloudJson(await cloudFetch("/api/account/content-policy")));
}

export async function setContentPolicy(policy: ContentPolicy, ageConfirmed = false): Promise<ContentPolicyRecord> {
  const response = await cloudFetch("/api/account/content-policy", {
    method: "PUT",
    headers: JSON_HEADERS,
    body: JSON.stringify(ageConfirmed ? { policy, ageConfirmed: true } : { policy }),
  });
  return contentPolicyRecord(await readCloudJson(response));
}

export interface StudioQuote {
  credits: number;
  seconds?: number;
}

export async function studioQuote(
  model: string,
  prompt: string,
  params: Record<string, unknown>,
  quoteImages?: unknown[] | null,
): Promise<StudioQuote> {
  const response = await cloudFetch("/api/jobs/studio-quote", {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify(quoteImages ? { model, prompt, params, quote_images: quoteImages } : { model, prompt, params }),
  });
  const body = await readCloudBody(response);
  if (!response.ok) throw cloudErrorOf(response, body.value, "Could not calculate price");
  const value = isRecord(body.value) ? body.value : {};
  const credits = value.credits;
  if (typeof credits !== "number" || !Number.isInteger(credits) || credits < 1) {
    throw new CloudJobError("Invalid price response", { status: response.status });
  }
  const quote: StudioQuote = { credits };
  if (typeof value.seconds === "number" && Number.isFinite(value.seconds)) quote.seconds = value.seconds;
  return quote;
}

/** Speech from the cloud: the audio bytes of the spoken text. */
export async function cloudSpeech(text: string, signal?: AbortSignal): Promise<ArrayBuffer> {
  const response = await cloudFetch("/api/speech", {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify({ text }),
    signal,
  });
  if (!response.ok) await readCloudJson(response);
  return response.arrayBuffer();
}

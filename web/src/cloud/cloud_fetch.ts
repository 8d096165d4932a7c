// The one authorised request to the maker's cloud: session token, a time-out
// that grows with the body, and failures turned into `CloudJobError`s.
import { SITE_BASE_URL } from "../site/site_config";
import {
  CLOUD_TIMEOUT_TEXT,
  CLOUD_UNREACHABLE_TEXT,
  CloudJobError,
  NOT_SIGNED_IN_TEXT,
  errorMessage,
} from "./errors";
import { getSessionToken } from "./session";

export const CLOUD_BASE_TIMEOUT_MS = 60_000;

export interface CloudFetchOptions extends RequestInit {
  timeoutMs?: number;
}

/** The size that stretches the time-out, or null for bodies whose size is unknown. */
function bodySize(body: unknown): number | null {
  if (body === undefined || body === null) return 0;
  if (typeof body === "string") return body.length;
  if (body instanceof ArrayBuffer) return body.byteLength;
  if (ArrayBuffer.isView(body)) return body.byteLength;
  if (typeof Blob !== "undefined" && body instanceof Blob) return body.size;
  if (body instanceof URLSearchParams) return body.toString().length;
  if (typeof FormData !== "undefined" && body instanceof FormData) {
    let total = 0;
    for (const [name, value] of body.entries()) {
      total += name.length + (typeof value === "string" ? value.length : value.size);
    }
    return total;
  }
  return null;
}

/** 60 s plus 1 ms for every 64 units of body (rounded up); 60 s flat for bodies of unknown size. */
export function cloudTimeoutMs(body: unknown, timeoutMs?: number): number {
  if (typeof timeoutMs === "number" && Number.isFinite(timeoutMs) && timeoutMs > 0) return timeoutMs;
  const size = bodySize(body);
  return size === null ? CLOUD_BASE_TIMEOUT_MS : CLOUD_BASE_TIMEOUT_MS + Math.ceil(size / 64);
}

const NETWORK_FAILURE_TEXTS = ["failed to fetch", "networkerror", "load failed", "fetch failed", "error sending request"];

function isNetworkFailure(error: unknown): boolean {
  const text = errorMessage(error).toLowerCase();
  return NETWORK_FAILURE_TEXTS.some((needle) => text.includes(needle));
}

export function cloudUrl(path: string): string {
  return `${SITE_BASE_URL.replace(/\/+$/, "")}${path}`;
}

export async function cloudFetch(path: string, options: CloudFetchOptions = {}): Promise<Response> {
  const { timeoutMs, signal: callerSignal, ...init } = options;
  const controller = new AbortController();
  const onCallerAbort = () => controller.abort(callerSignal?.reason);
  if (callerSignal?.aborted) controller.abort(callerSignal.reason);
  else callerSignal?.addEventListener("abort", onCallerAbort, { once: true });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new CloudJobError(CLOUD_TIMEOUT_TEXT, { status: 408 }));
  }, cloudTimeoutMs(init.body, timeoutMs));
  try {
    const token = await getSessionToken(controller.signal);
    if (!token) throw new CloudJobError(NOT_SIGNED_IN_TEXT, { status: 401 });
    const headers = new Headers(init.headers);
    headers.set("authorization", `Bearer ${token}`);
    return await fetch(cloudUrl(path), { ...init, headers, signal: controller.signal });
  } catch (error) {
    if (timedOut && !(error instanceof CloudJobError)) {
      throw new CloudJobError(CLOUD_TIMEOUT_TEXT, { status: 408, cause: error });
    }
    if (!callerSignal?.aborted && !timedOut && isNetworkFailure(error)) {
      throw new CloudJobError(CLOUD_UNREACHABLE_TEXT, { status: 0, cause: error });
    }
    throw error;
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener("abort", onCallerAbort);
  }
}

type JsonRecord = Record<string, unknown>;

const isRecord = (value: unknown): value is JsonRecord => !!value && typeof value === "object" && !Array.isArray(value);

/** The cloud's error text of a body: "error" (text or {message}) or "message". */
export function cloudErrorText(body: unknown): string | undefined {
  if (!isRecord(body)) return undefined;
  const error = body.error;
  if (typeof error === "string" && error.trim()) return error;
  if (isRecord(error) && typeof error.message === "string" && error.message.trim()) return error.message;
  if (typeof body.message === "string" && body.message.trim()) return body.message;
  return undefined;
}

export function cloudErrorCode(body: unknown): string | undefined {
  if (!isRecord(body)) return undefined;
  if (typeof body.code === "string") return body.code;
  if (isRecord(body.error) && typeof body.error.code === "string") return body.error.code;
  return undefined;
}

/** A Retry-After header in milliseconds: seconds or an HTTP date, never negative. */
export function retryAfterMs(header: string | null, now: number = Date.now()): number | undefined {
  if (header === null || header.trim() === "") return undefined;
  const text = header.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return Math.round(Number(text) * 1000);
  const at = Date.parse(text);
  if (Number.isNaN(at)) return undefined;
  return Math.max(0, at - now);
}

export interface CloudBody {
  text: string | null;
  value: unknown;
  malformed: boolean;
}

export async function readCloudBody(response: Response): Promise<CloudBody> {
  let text: string | null = null;
  try {
    text = await response.text();
  } catch {
    return { text: null, value: undefined, malformed: true };
  }
  if (!text.trim()) return { text, value: undefined, malformed: false };
  try {
    return { text, value: JSON.parse(text), malformed: false };
  } catch {
    return { text, value: undefined, malformed: true };
  }
}

export function cloudErrorOf(response: Response, body: unknown, fallback?: string): CloudJobError {
  return new CloudJobError(cloudErrorText(body) ?? fallback ?? `request failed (${response.status})`, {
    status: response.status,
    code: cloudErrorCode(body),
    retryAfterMs: retryAfterMs(response.headers.get("retry-after")),
  });
}

/** The parsed body of a successful answer ({} when empty), or a `CloudJobError`. */
export async function readCloudJson<T = JsonRecord>(response: Response): Promise<T> {
  const body = await readCloudBody(response);
  if (!response.ok) throw cloudErrorOf(response, body.value);
  if (body.malformed) {
    throw new CloudJobError(`the server's answer arrived incomplete (${response.status})`, { status: response.status });
  }
  return (body.value === undefined ? {} : body.value) as T;
}

// The retry rule for sends to OpenAI-compatible and Anthropic servers: up to
// three attempts on 429/502/503/504 with the server's Retry-After or a
// doubling wait; a wait over ten seconds hands the answer back instead.
import { parseRetryAfter } from "../../bridge/http_status";

export const MAX_SEND_ATTEMPTS = 3;
export const MAX_RETRY_WAIT_MS = 10_000;
const RETRIED_STATUSES = new Set([429, 502, 503, 504]);

function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

async function bodyText(response: Response): Promise<string> {
  try {
    return await response.clone().text();
  } catch {
    return "";
  }
}

async function mayRetry(response: Response): Promise<boolean> {
  if (!RETRIED_STATUSES.has(response.status)) return false;
  if (response.status === 429) return !(await bodyText(response)).includes("credits_exhausted");
  if (response.status === 504) {
    const text = await bodyText(response);
    return !text.includes("flash_timeout") && !text.includes("first_reply_timeout");
  }
  return true;
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** Sends with `send` until an answer may not be retried, or attempts run out. */
export async function sendWithRetry(send: () => Promise<Response>, signal?: AbortSignal): Promise<Response> {
  for (let attempt = 1; ; attempt++) {
    const response = await send();
    if (attempt >= MAX_SEND_ATTEMPTS || signal?.aborted || !(await mayRetry(response))) return response;
    const delay = parseRetryAfter(response) ?? 500 * 2 ** (attempt - 1);
    if (delay > MAX_RETRY_WAIT_MS) return response;
    await response.body?.cancel().catch(() => {});
    await wait(delay, signal);
  }
}

// How a client's request reaches its server: through the backend proxy for
// servers on this machine or network and for hosts the web view may not fetch
// itself, directly otherwise. Transport failures of direct fetches are turned
// into the same text the proxy gives, so one rule explains both.
import { ensureProxyAllowsHost, localFetch, localFetchStream } from "../../bridge/backend";
import { hostnameOf, isDirectFetchAllowed, isPrivateOrLanHost } from "../../bridge/hosts";
import { isAbortError } from "../../errors/provider_errors";

export function isLanBackend(baseUrl: string, isLocal: boolean): boolean {
  return isLocal || isPrivateOrLanHost(hostnameOf(baseUrl));
}

export function goesThroughProxy(baseUrl: string, isLocal: boolean): boolean {
  return isLanBackend(baseUrl, isLocal) || !isDirectFetchAllowed(hostnameOf(baseUrl));
}

export interface SendOptions {
  method?: string;
  headers: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
  stream: boolean;
  viaProxy: boolean;
}

/** A failure before any answer, written the way the proxy reports one. */
export class TransportError extends Error {
  constructor(url: string, cause: unknown) {
    super(`error sending request for url (${url}): ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = "TransportError";
  }
}

export async function send(url: string, options: SendOptions): Promise<Response> {
  const method = options.method ?? "POST";
  try {
    if (options.viaProxy) {
      await ensureProxyAllowsHost(url);
      const request = { method, headers: options.headers, body: options.body ?? null, signal: options.signal };
      return options.stream ? await localFetchStream(url, request) : await localFetch(url, request);
    }
    return await fetch(url, { method, headers: options.headers, body: options.body, signal: options.signal });
  } catch (error) {
    if (options.signal?.aborted || isAbortError(error)) throw error;
    throw new TransportError(url, error);
  }
}

/** Reads an error answer's text once (empty when unreadable). */
export async function answerText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return "";
  }
}

export function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

/** An AbortController that also aborts when the caller's signal does. */
export function linkedController(signal?: AbortSignal): { controller: AbortController; release(): void } {
  const controller = new AbortController();
  if (!signal) return { controller, release() {} };
  const onAbort = () => controller.abort();
  if (signal.aborted) controller.abort();
  else signal.addEventListener("abort", onAbort, { once: true });
  return { controller, release: () => signal.removeEventListener("abort", onAbort) };
}

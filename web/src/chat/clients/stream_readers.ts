// Readers for streamed answers: a byte reader with first-chunk and idle
// limits, and the NDJSON and server-sent-event decoders on top of it.
import { SSEMalformedDataError, StreamIdleTimeoutError } from "../../errors/provider_errors";

export const DEFAULT_FIRST_CHUNK_MS = 300_000;
export const DEFAULT_IDLE_MS = 60_000;

export interface SilenceLimits {
  /** Limit for the first read in ms (default 300,000; 0 = none). */
  firstChunkMs?: number;
  /** Limit between later reads in ms (default 60,000; 0 = none). */
  idleMs?: number;
  /** Runs when a limit expires, before the error is raised (clients abort the request here). */
  onIdle?: (idleMs: number) => void;
  /** Ends the reading at once with an AbortError, whatever carries the body. */
  signal?: AbortSignal;
}

function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

// A connection that breaks mid-answer counts as the answer ending early;
// only an abort is passed on as an error.
async function readOrEnd(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<ReadableStreamReadResult<Uint8Array>> {
  try {
    return await reader.read();
  } catch (error) {
    if (isAbort(error)) throw error;
    return { done: true, value: undefined };
  }
}

/**
 * Yields the body's chunks. With limits, every read races a timer; on expiry
 * the reader is cancelled and StreamIdleTimeoutError raised. The reader is
 * released however the loop ends.
 */
export async function* readBytes(body: ReadableStream<Uint8Array>, limits?: SilenceLimits): AsyncGenerator<Uint8Array> {
  const reader = body.getReader();
  let first = true;
  let finished = false;
  const signal = limits?.signal;
  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    if (!signal) return;
    onAbort = () => reject(abortError());
    if (signal.aborted) onAbort();
    else signal.addEventListener("abort", onAbort, { once: true });
  });
  aborted.catch(() => {});
  const read = () => (signal ? Promise.race([readOrEnd(reader), aborted]) : readOrEnd(reader));
  try {
    for (;;) {
      const limit = limits ? (first ? limits.firstChunkMs ?? DEFAULT_FIRST_CHUNK_MS : limits.idleMs ?? DEFAULT_IDLE_MS) : 0;
      let result: ReadableStreamReadResult<Uint8Array>;
      if (limit > 0) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const expired = new Promise<null>((resolve) => {
          timer = setTimeout(() => resolve(null), limit);
        });
        let raced: ReadableStreamReadResult<Uint8Array> | null;
        try {
          raced = await Promise.race([read(), expired]);
        } finally {
          clearTimeout(timer);
        }
        if (raced === null) {
          limits?.onIdle?.(limit);
          throw new StreamIdleTimeoutError(limit, first);
        }
        result = raced;
      } else {
        result = await read();
      }
      if (result.done) {
        finished = true;
        return;
      }
      first = false;
      if (result.value && result.value.byteLength > 0) yield result.value;
    }
  } finally {
    if (onAbort) signal?.removeEventListener("abort", onAbort);
    if (!finished) reader.cancel().catch(() => {});
    try {
      reader.releaseLock();
    } catch {
      // a read is still pending; cancel settles it
    }
  }
}

/** Decodes UTF-8 text across chunk boundaries. */
export async function* readText(body: ReadableStream<Uint8Array>, limits?: SilenceLimits): AsyncGenerator<string> {
  const decoder = new TextDecoder();
  for await (const bytes of readBytes(body, limits)) {
    const text = decoder.decode(bytes, { stream: true });
    if (text) yield text;
  }
  const rest = decoder.decode();
  if (rest) yield rest;
}

/** One JSON value per line; blank and unreadable lines are skipped, a final unterminated line is read too. */
export async function* readNdjson(body: ReadableStream<Uint8Array>, limits?: SilenceLimits): AsyncGenerator<unknown> {
  let pending = "";
  const parse = (line: string): { ok: true; value: unknown } | { ok: false } => {
    const trimmed = line.trim();
    if (!trimmed) return { ok: false };
    try {
      return { ok: true, value: JSON.parse(trimmed) };
    } catch {
      return { ok: false };
    }
  };
  for await (const text of readText(body, limits)) {
    let start = 0;
    let cut = text.indexOf("\n");
    if (cut === -1) {
      pending += text;
      continue;
    }
    let line = pending + text.slice(0, cut);
    pending = "";
    for (;;) {
      const parsed = parse(line);
      if (parsed.ok) yield parsed.value;
      start = cut + 1;
      cut = text.indexOf("\n", start);
      if (cut === -1) break;
      line = text.slice(start, cut);
    }
    pending = text.slice(start);
  }
  const parsed = parse(pending);
  if (parsed.ok) yield parsed.value;
}

export interface SseEvent {
  event?: string;
  data: unknown;
}

/** Parses one SSE event block; null when it carries no data. */
function parseEventBlock(block: string): { event?: string; data: string } | null {
  let event: string | undefined;
  const data: string[] = [];
  for (const line of block.split("\n")) {
    if (!line || line.startsWith(":")) continue;
    const colon = line.indexOf(":");
    const field = colon === -1 ? line : line.slice(0, colon);
    let value = colon === -1 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") event = value;
    else if (field === "data") data.push(value);
  }
  if (data.length === 0) return null;
  return { event, data: data.join("\n") };
}

/**
 * Server-sent events with JSON data. Ends at "[DONE]" (the generator returns
 * true) or when the body ends (returns false). Data that is not JSON raises
 * SSEMalformedDataError.
 */
export async function* readSse(body: ReadableStream<Uint8Array>, limits?: SilenceLimits): AsyncGenerator<SseEvent, boolean> {
  let pending = "";
  let heldCr = false;
  for await (let text of readText(body, limits)) {
    if (heldCr) {
      text = "\r" + text;
      heldCr = false;
    }
    if (text.endsWith("\r")) {
      heldCr = true;
      text = text.slice(0, -1);
    }
    pending += text.replace(/\r\n?/g, "\n");
    let cut: number;
    let start = 0;
    while ((cut = pending.indexOf("\n\n", start)) !== -1) {
      const block = parseEventBlock(pending.slice(start, cut));
      start = cut + 2;
      if (!block) continue;
      if (block.data.trim() === "[DONE]") return true;
      yield { event: block.event, data: parseData(block.data, block.event) };
    }
    pending = pending.slice(start);
  }
  if (heldCr) pending += "\n";
  const last = parseEventBlock(pending);
  if (last) {
    if (last.data.trim() === "[DONE]") return true;
    yield { event: last.event, data: parseData(last.data, last.event) };
  }
  return false;
}

function parseData(data: string, event?: string): unknown {
  try {
    return JSON.parse(data);
  } catch {
    throw new SSEMalformedDataError(data, event);
  }
}

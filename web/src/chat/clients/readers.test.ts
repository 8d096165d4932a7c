import { afterEach, describe, expect, it, vi } from "vitest";
import { SSEMalformedDataError, StreamIdleTimeoutError } from "../../errors/provider_errors";
import { readBytes, readNdjson, readSse, type SseEvent } from "./stream_readers";

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

async function collectSse(body: ReadableStream<Uint8Array>): Promise<{ events: SseEvent[]; sawDone: boolean }> {
  const events: SseEvent[] = [];
  const reader = readSse(body);
  for (;;) {
    const next = await reader.next();
    if (next.done) return { events, sawDone: next.value };
    events.push(next.value);
  }
}

async function collect<T>(source: AsyncIterable<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const item of source) out.push(item);
  return out;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("SSE reader", () => {
  // CRLF line ends, a bare CR, a named event, multi-line data, a comment,
  // an event without data and a multi-byte character.
  const sample =
    'data: {"a":1}\r\n\r\n' +
    ": keep-alive\r\r" +
    'event: delta\r\ndata: {"text":"h\u00e9llo \u{1F600}"}\n\n' +
    "event: empty\n\n" +
    'data: {"multi":\ndata: 2}\r\n\r\n' +
    "data: [DONE]\n\n" +
    'data: {"after":"done"}\n\n';
  const bytes = new TextEncoder().encode(sample);
  const expected = [
    { event: undefined, data: { a: 1 } },
    { event: "delta", data: { text: "h\u00e9llo \u{1F600}" } },
    { event: undefined, data: { multi: 2 } },
  ];

  it("yields the same events wherever the bytes are cut", async () => {
    for (let cut = 0; cut <= bytes.length; cut++) {
      const { events, sawDone } = await collectSse(streamOf([bytes.slice(0, cut), bytes.slice(cut)]));
      expect(events, `cut at ${cut}`).toEqual(expected);
      expect(sawDone).toBe(true);
    }
  });

  it("one byte per chunk parses too", async () => {
    const chunks = Array.from(bytes, (b) => Uint8Array.of(b));
    expect((await collectSse(streamOf(chunks))).events).toEqual(expected);
  });

  it("a body that ends without [DONE] reports it, and a last event without a blank line still counts", async () => {
    const result = await collectSse(streamOf([new TextEncoder().encode('data: {"x":1}\n\ndata: {"y":2}')]));
    expect(result).toEqual({ events: [{ event: undefined, data: { x: 1 } }, { event: undefined, data: { y: 2 } }], sawDone: false });
  });

  it.each([
    ["data: oops\n\n", "Stream sent data that is not JSON: oops", undefined],
    ["event: message_delta\ndata: {broken\n\n", "Stream sent data that is not JSON (event: message_delta): {broken", "message_delta"],
    [`data: ${"x".repeat(250)}\n\n`, `Stream sent data that is not JSON: ${"x".repeat(200)}…`, undefined],
  ])("non-JSON data %# raises SSEMalformedDataError", async (text, message, eventName) => {
    const failure = await collectSse(streamOf([new TextEncoder().encode(text)])).catch((error) => error);
    expect(failure).toBeInstanceOf(SSEMalformedDataError);
    expect(failure.message).toBe(message);
    expect(failure.code).toBe("sse_malformed_data");
    expect(failure.eventName).toBe(eventName);
  });
});

describe("NDJSON reader", () => {
  it("skips blank and broken lines and reads a final line without a newline", async () => {
    const text = '{"a":1}\n\n  \nnot json\n{"b":\n2}\n{"c":3}';
    const bytes = new TextEncoder().encode(text);
    for (let cut = 0; cut <= bytes.length; cut++) {
      const values = await collect(readNdjson(streamOf([bytes.slice(0, cut), bytes.slice(cut)])));
      expect(values, `cut at ${cut}`).toEqual([{ a: 1 }, { c: 3 }]);
    }
  });
});

describe("silence limits", () => {
  // A stream whose chunks the test pushes by hand.
  function manual() {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        cancelled = true;
      },
    });
    return { body, push: (text: string) => controller.enqueue(new TextEncoder().encode(text)), cancelled: () => cancelled };
  }

  it("a first-chunk limit of 0 waits for the first chunk, then the idle limit ends a silent stream", async () => {
    vi.useFakeTimers();
    const source = manual();
    const onIdle = vi.fn();
    const reader = readBytes(source.body, { firstChunkMs: 0, idleMs: 60_000, onIdle });
    const first = reader.next();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    source.push("a");
    expect((await first).done).toBe(false);
    const second = reader.next().catch((error) => error);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(onIdle).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    const failure = await second;
    expect(failure).toBeInstanceOf(StreamIdleTimeoutError);
    expect(failure.message).toBe("No data on the stream for 60s — connection went silent");
    expect(failure.idleMs).toBe(60_000);
    expect(onIdle).toHaveBeenCalledWith(60_000);
    expect(source.cancelled()).toBe(true);
  });

  it("the first-chunk limit names the first chunk", async () => {
    vi.useFakeTimers();
    const source = manual();
    const pending = readBytes(source.body, { firstChunkMs: 30_000 }).next().catch((error) => error);
    await vi.advanceTimersByTimeAsync(30_000);
    expect((await pending).message).toBe("No data on the first chunk for 30s — connection went silent");
  });
});

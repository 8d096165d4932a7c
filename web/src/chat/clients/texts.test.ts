import { afterEach, describe, expect, it, vi } from "vitest";
import { SITE_BASE_URL } from "../../site/site_config";
import { announceCreditsExhausted, CREDITS_EXHAUSTED_EVENT, isMultimodalUnsupportedError, outOfCreditsText, rateLimitSentence } from "../../errors/provider_errors";
import { chatStyleMessage, classifyOllamaError, parseOllamaError, parseShowNotFound } from "../../backends/ollama/ollama_errors";
import { sendWithRetry } from "./retry";

afterEach(() => {
  vi.useRealTimers();
});

describe("rate-limit sentence", () => {
  it.each([
    "Too many requests",
    "429 Too Many Requests",
    "HTTP 429: rate limit exceeded",
    "Error: Rate limited.",
    "rate limit reached!",
    "Request failed (429)",
    "",
  ])("generic phrase %j gives our sentence", (text) => {
    expect(rateLimitSentence(text, undefined)).toBe("The server is limiting requests right now. Please wait a moment, then send your message again.");
  });

  it("keeps a server's own explanation", () => {
    expect(rateLimitSentence("Your org hit 30 requests per minute.", 5000)).toBe("Your org hit 30 requests per minute.");
  });

  it.each([
    [1000, "about 1 second"],
    [20_000, "about 20 seconds"],
    [20_100, "about 21 seconds"],
    [90_000, "about 90 seconds"],
    [91_000, "about 2 minutes"],
    [600_000, "about 10 minutes"],
  ])("a wait of %i ms reads %j", (ms, words) => {
    expect(rateLimitSentence(undefined, ms)).toBe(`The server is limiting requests right now. Please send your message again in ${words}.`);
  });

  it("takes another action and says nothing was charged when asked", () => {
    expect(rateLimitSentence("too many requests", 3000, { again: "try the render again", nothingCharged: true })).toBe(
      "The server is limiting requests right now. Please try the render again in about 3 seconds. Nothing was charged.",
    );
  });
});

describe("credits", () => {
  it("the event carries the reason and the text points at the pricing page", () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(CREDITS_EXHAUSTED_EVENT, listener);
    announceCreditsExhausted();
    window.removeEventListener(CREDITS_EXHAUSTED_EVENT, listener);
    expect(seen).toEqual([{ reason: "credits" }]);
    expect(outOfCreditsText()).toMatch(/^You're out of credits, so the server refused this request\.\n\nPlan Velta-Cores refill/);
    expect(outOfCreditsText().endsWith(`Plans and packs are at ${SITE_BASE_URL}/pricing.`)).toBe(true);
  });
});

describe("vision refusals", () => {
  it.each([
    ["multimodal data provided but model lacks a projector", true],
    ["this model does not support multimodal input", true],
    ["model is not multimodal", true],
    ["model does not support images", true],
    ["model does not support image generation", false],
    ["image input is not supported", true],
    ["no vision support in this build", true],
    ["vision is not supported", true],
    ["context length exceeded", false],
  ])("%j → %s", (text, expected) => {
    expect(isMultimodalUnsupportedError(new Error(text))).toBe(expected);
  });
});

describe("Ollama errors", () => {
  it("reads the error field, else the fallback", async () => {
    const parsed = await parseOllamaError(new Response('{"error":"boom"}', { status: 500 }));
    expect([parsed.kind, parsed.message, parsed.raw]).toEqual(["other", "boom", "boom"]);
    expect((await parseOllamaError(new Response("<html>", { status: 500 }), "Chat failed")).message).toBe("Chat failed");
    expect((await parseOllamaError(new Response("{}", { status: 500 }))).message).toBe("Ollama request failed");
  });

  it("recognises a stale manifest and a missing blob", () => {
    const stale = classifyOllamaError('"llama3:8b" does not support chat', "llama3:8b");
    expect(stale.kind).toBe("stale-manifest");
    expect(stale.message).toBe('Model "llama3:8b" has a stale manifest. Run "ollama pull llama3:8b" to refresh.');
    expect(chatStyleMessage(stale)).toBe('Ollama rejected "llama3:8b" , its manifest is stale. Open a terminal and run: ollama pull llama3:8b   Then reload the model.');

    const blobText = "unable to load model: /root/.ollama/models/blobs/sha256-0123abcdef";
    const blob = classifyOllamaError(blobText, "qwen3:4b");
    expect(blob.kind).toBe("missing-blob");
    expect(blob.message).toBe('Ollama could not load "qwen3:4b" , one of its blobs is missing on disk. Run "ollama pull qwen3:4b" to re-fetch.');
    expect(chatStyleMessage(blob)).toBe('Ollama could not load "qwen3:4b" , one of its on-disk blobs is missing. Open a terminal and run: ollama pull qwen3:4b   Then reload the model.');
    expect(classifyOllamaError(blobText).message).toBe('Ollama could not load the model , one of its blobs is missing on disk. Run "ollama pull <model>" to re-fetch.');
    expect(classifyOllamaError("unable to load model: out of memory").kind).toBe("other");
  });

  it("finds the model of a not-found answer", () => {
    expect(parseShowNotFound('model "gemma3:1b" not found, try pulling it first')).toBe("gemma3:1b");
    expect(parseShowNotFound("model phi4 not found")).toBe("phi4");
    expect(parseShowNotFound("something else")).toBeNull();
  });
});

describe("retry rule", () => {
  const answer = (status: number, body = "", headers: Record<string, string> = {}) => () => new Response(body, { status, headers });

  async function run(answers: Array<() => Response>, signal?: AbortSignal) {
    let calls = 0;
    const response = await sendWithRetry(async () => answers[Math.min(calls++, answers.length - 1)](), signal);
    return { status: response.status, calls };
  }

  it("waits 500 ms, then 1000 ms, and stops after three attempts", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const done = sendWithRetry(async () => {
      calls++;
      return new Response("", { status: 503 });
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toBe(3);
    expect((await done).status).toBe(503);
  });

  it.each([
    ["503, 503, 200", [answer(503, "", { "retry-after": "0" }), answer(503, "", { "retry-after": "0" }), answer(200)], 200, 3],
    ["502 then 200", [answer(502, "", { "retry-after": "0" }), answer(200)], 200, 2],
    ["429 asking for 20 s", [answer(429, "", { "retry-after": "20" }), answer(200)], 429, 1],
    ["429 out of credits", [answer(429, '{"code":"credits_exhausted"}', { "retry-after": "0" }), answer(200)], 429, 1],
    ["504 after the first-reply limit", [answer(504, '{"code":"first_reply_timeout"}', { "retry-after": "0" }), answer(200)], 504, 1],
    ["504 of the fast tier", [answer(504, "flash_timeout", { "retry-after": "0" }), answer(200)], 504, 1],
    ["500 is not retried", [answer(500), answer(200)], 500, 1],
    ["400 is not retried", [answer(400), answer(200)], 400, 1],
  ])("%s", async (_name, answers, status, calls) => {
    expect(await run(answers)).toEqual({ status, calls });
  });

  it("an abort during the wait ends it at once", async () => {
    const controller = new AbortController();
    const pending = sendWithRetry(async () => new Response("", { status: 503, headers: { "retry-after": "5" } }), controller.signal);
    setTimeout(() => controller.abort(), 10);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
  });
});

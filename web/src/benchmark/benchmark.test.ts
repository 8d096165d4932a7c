import { afterEach, describe, expect, it, vi } from "vitest";
import type { StreamChunk } from "../chat/clients/types";
import { benchmarkMarkdown, utcMinuteText } from "./markdown";
import { measureStream } from "./measure";
import { codeAnswerIsCorrect, reasoningAnswerIsCorrect, speedAnswerIsCorrect } from "./prompts";
import { latestTps, leaderboard, modelsWithoutResults, resultsOfMissingModels } from "./stats";
import type { BenchmarkRun } from "./types";

// A stream whose pieces arrive at the given clock times.
function timedStream(pieces: Array<[number, StreamChunk]>, clock: { now: number }) {
  return (async function* () {
    for (const [at, piece] of pieces) {
      clock.now = at;
      yield piece;
    }
  })();
}

function run(model: string, patch: Partial<BenchmarkRun>): BenchmarkRun {
  return {
    modelName: model,
    promptId: "speed",
    tokensPerSec: 10,
    timeToFirstToken: 100,
    totalTime: 1000,
    totalTokens: 100,
    thinkTokens: 0,
    finishReason: "stop",
    correct: true,
    timestamp: 0,
    ...patch,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("correctness", () => {
  it.each([
    ["reasoning: last number 9", reasoningAnswerIsCorrect, "17 - 8 = 9. So 9 remain.", true],
    ["reasoning: last number not 9", reasoningAnswerIsCorrect, "9 stay, so 17 - 9 = 8", false],
    ["reasoning: nine in words", reasoningAnswerIsCorrect, "All but nine ran, so nine are left.", true],
    ["reasoning: nine and eight in words", reasoningAnswerIsCorrect, "Not eight: nine are left.", false],
    ["reasoning: ninety is not nine", reasoningAnswerIsCorrect, "ninety", false],
    ["speed: 1, 25 and 50", speedAnswerIsCorrect, Array.from({ length: 50 }, (_, i) => i + 1).join("\n"), true],
    ["speed: stops at 49", speedAnswerIsCorrect, Array.from({ length: 49 }, (_, i) => i + 1).join("\n"), false],
    ["code: def fibonacci(", codeAnswerIsCorrect, "```python\nDEF  Fibonacci (n):\n```", true],
    ["code: no definition", codeAnswerIsCorrect, "fibonacci(n) is easy", false],
  ])("%s", (_name, check, answer, expected) => {
    expect(check(answer)).toBe(expected);
  });
});

describe("measureStream", () => {
  it("rates by the server's eval counts when it reports them", async () => {
    const clock = { now: 0 };
    const stream = timedStream(
      [
        [500, { content: "def fibonacci(n):" }],
        [900, { content: " pass", done: true, finishReason: "stop", evalCount: 120, evalDurationMs: 2000 }],
      ],
      clock,
    );
    const measured = await measureStream(stream, codeAnswerIsCorrect, { clock: () => clock.now });
    expect(measured).toMatchObject({ tokensPerSec: 60, totalTokens: 120, timeToFirstToken: 500, totalTime: 900, correct: true });
  });

  it("rates over the whole time when every piece arrives within 100 ms of the first", async () => {
    const clock = { now: 0 };
    const stream = timedStream(
      [
        [1000, { content: "a" }],
        [1050, { content: "b" }],
        [1099, { content: "c" }],
      ],
      clock,
    );
    const measured = await measureStream(stream, () => true, { clock: () => clock.now });
    expect(measured.tokensPerSec).toBeCloseTo((3 / 1099) * 1000);
  });

  it("rates over the time after the first token otherwise, and counts reasoning", async () => {
    const clock = { now: 0 };
    const stream = timedStream(
      [
        [200, { thinking: "hmm" }],
        [400, { content: "<think>more" }],
        [600, { content: "</think>The answer is 9" }],
        [1200, { content: "." }],
      ],
      clock,
    );
    const measured = await measureStream(stream, reasoningAnswerIsCorrect, { clock: () => clock.now });
    // Four counted: two reasoning, two prose.
    expect(measured.tokensPerSec).toBeCloseTo((4 / 1000) * 1000);
    expect(measured.totalTokens).toBe(4);
    expect(measured.thinkTokens).toBe(2);
    expect(measured.answer).toBe("The answer is 9.");
    expect(measured.correct).toBe(true);
  });

  it("stops a runaway stream after 8000 pieces and counts it wrong", async () => {
    let closed = false;
    const onLimit = vi.fn();
    const stream = (async function* () {
      try {
        for (let i = 0; i < 20_000; i += 1) yield { content: `${i % 10}` } as StreamChunk;
      } finally {
        closed = true;
      }
    })();
    const measured = await measureStream(stream, () => true, { onLimit });
    expect(measured.finishReason).toBe("runaway");
    expect(measured.correct).toBe(false);
    expect(measured.totalTokens).toBe(8001);
    expect(onLimit).toHaveBeenCalledWith("runaway");
    expect(closed).toBe(true);
  });

  it("ends as a timeout when the clock passes 300,000 ms between pieces", async () => {
    const clock = { now: 0 };
    const stream = timedStream(
      [
        [10, { content: "1" }],
        [300_001, { content: "2" }],
        [300_002, { content: "3" }],
      ],
      clock,
    );
    const measured = await measureStream(stream, () => true, { clock: () => clock.now });
    expect(measured.finishReason).toBe("timeout");
    expect(measured.correct).toBe(false);
    expect(measured.totalTokens).toBe(2);
  });

  it("ends at the time limit when the stream never yields a piece", async () => {
    vi.useFakeTimers();
    const onLimit = vi.fn();
    const silent = { [Symbol.asyncIterator]: () => ({ next: () => new Promise<IteratorResult<StreamChunk>>(() => {}) }) };
    const measuring = measureStream(silent, () => true, { onLimit });
    await vi.advanceTimersByTimeAsync(300_000);
    const measured = await measuring;
    expect(measured).toMatchObject({ finishReason: "timeout", correct: false, totalTokens: 0, tokensPerSec: 0 });
    expect(onLimit).toHaveBeenCalledWith("timeout");
  });

  it("passes a failing stream's error on", async () => {
    const stream = (async function* () {
      yield { content: "x" } as StreamChunk;
      throw new Error("model not found");
    })();
    await expect(measureStream(stream, () => true)).rejects.toThrow("model not found");
  });
});

describe("figures", () => {
  it("takes the latest pass after the last gap of more than 10 s", () => {
    const results = {
      m: [run("m", { timestamp: 0, tokensPerSec: 10 }), run("m", { timestamp: 5_000, tokensPerSec: 20 }), run("m", { timestamp: 30_000, tokensPerSec: 42.04 })],
    };
    expect(latestTps(results, "m")).toBe(42);
    expect(latestTps({ m: results.m.slice(0, 2) }, "m")).toBe(15);
    expect(latestTps(results, "other")).toBeNull();
  });

  it("orders the leaderboard by useful throughput, then by raw rate", () => {
    const results = {
      fastWrong: [run("fastWrong", { tokensPerSec: 100, correct: false }), run("fastWrong", { tokensPerSec: 100, correct: true })],
      slowRight: [run("slowRight", { tokensPerSec: 60 })],
      tieLow: [run("tieLow", { tokensPerSec: 50 })],
      tieHigh: [run("tieHigh", { tokensPerSec: 100, correct: false }), run("tieHigh", { tokensPerSec: 0, correct: true })],
    };
    const rows = leaderboard(results);
    expect(rows.map((row) => [row.model, row.score])).toEqual([
      ["slowRight", 60],
      ["fastWrong", 50],
      ["tieLow", 50],
      ["tieHigh", 25],
    ]);
    expect(rows[1]).toMatchObject({ avgTps: 100, accuracy: 0.5 });
  });

  it("names the models without results and the results of missing models", () => {
    const results = { a: [run("a", {})], gone: [run("gone", {})], empty: [] };
    expect(modelsWithoutResults(results, ["a", "b", "empty"])).toEqual(["b", "empty"]);
    expect(resultsOfMissingModels(results, ["a", "b"])).toEqual(["gone"]);
  });
});

describe("benchmarkMarkdown", () => {
  it("writes the table line for line", () => {
    const results = {
      "ollama::qwen3:8b": [
        run("", { tokensPerSec: 40, totalTokens: 300, thinkTokens: 150, timestamp: 0 }),
        run("", { tokensPerSec: 20, totalTokens: 500, thinkTokens: 250, finishReason: "length", correct: false, timestamp: 1000 }),
      ],
      "ollama::tiny": [run("", { tokensPerSec: 12.25, totalTokens: 8001, finishReason: "runaway", correct: false })],
    };
    expect(benchmarkMarkdown(results, utcMinuteText(new Date(Date.UTC(2026, 11, 16, 5, 7, 59))))).toBe(
      [
        "# Local model benchmark",
        "",
        "Generated 2026-12-16 05:07 by Velto AI.",
        "",
        "| # | Model | Score | Average t/s | Latest t/s | Avg tokens | Think | Correct | Runs |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
        "| 1 | ollama::qwen3:8b | 15.0 | 30.0 | 30.0 | 400 (1 cut off) | 50% | 50% | 2 |",
        "| 2 | ollama::tiny | 0.0 | 12.3 | 12.3 | 8001 (1 stopped by the brake) | 0% | 0% | 1 |",
        "",
        "3 runs across 2 models.",
        "",
        "Average is every recorded run. Latest is the most recent benchmark pass.",
        "Avg tokens is the whole output including reasoning; a lower count for the",
        "same answers is the cheaper model. Think is the share of that output spent",
        "reasoning. Correct is how often the answer matched. Score is what the",
        "table is ranked by, speed weighed against correctness. A run cut off by",
        "the token budget or stopped by the brake is marked, and its token count is",
        "a floor, not a measurement.",
        "",
      ].join("\n"),
    );
  });

  it("says so when nothing was recorded", () => {
    expect(benchmarkMarkdown({}, "2026-01-01 00:00")).toBe(
      "# Local model benchmark\n\nGenerated 2026-01-01 00:00 by Velto AI.\n\nNo benchmark runs recorded yet.\n",
    );
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, ChatOptions, StreamChunk } from "../chat/clients/types";

// The model's client: each prompt's answer comes from `answer`, which may wait or fail.
const client = vi.hoisted(() => ({
  calls: [] as Array<{ model: string; messages: ChatMessage[]; options?: ChatOptions }>,
  answer: async function* (_prompt: string, _signal?: AbortSignal): AsyncGenerator<StreamChunk> {
    yield { content: "" };
  },
}));
vi.mock("../chat/clients/registry", () => ({
  getProviderForModel: (key: string) => ({
    modelId: key.split("::")[1],
    provider: {
      chatStream: (model: string, messages: ChatMessage[], options?: ChatOptions) => {
        client.calls.push({ model, messages, options });
        return client.answer(messages[0].content, options?.signal);
      },
    },
  }),
}));
vi.mock("../chat/lane/lane_facts", async (original) => ({
  ...(await original<typeof import("../chat/lane/lane_facts")>()),
  laneOfModel: () => "local",
}));

import { resetLaneForTests, runInLane } from "../chat/lane";
import { BENCHMARK_PROMPTS } from "./prompts";
import { runBenchmark, stopBenchmark } from "./runner";
import { useBenchmarkStore } from "./store";

const RIGHT: Record<string, string> = {
  speed: Array.from({ length: 50 }, (_, i) => i + 1).join("\n"),
  reasoning: "So 9 are left.",
  code: "def fibonacci(n):\n    return n",
};
const promptId = (text: string) => BENCHMARK_PROMPTS.find((prompt) => prompt.prompt === text)!.id;

beforeEach(() => {
  client.calls = [];
  client.answer = async function* (prompt) {
    yield { content: RIGHT[promptId(prompt)] };
    yield { done: true, finishReason: "stop" };
  };
  useBenchmarkStore.setState({ results: {}, isRunning: false, currentModel: null, currentStep: 0, totalSteps: 0, error: null });
});

afterEach(() => resetLaneForTests());

describe("runBenchmark", () => {
  it("runs the three prompts at temperature 0.7 and records each run", async () => {
    expect(await runBenchmark("ollama::qwen3:8b")).toBe(true);
    expect(client.calls.map((call) => [call.model, promptId(call.messages[0].content), call.options?.temperature])).toEqual([
      ["qwen3:8b", "speed", 0.7],
      ["qwen3:8b", "reasoning", 0.7],
      ["qwen3:8b", "code", 0.7],
    ]);
    const runs = useBenchmarkStore.getState().results["ollama::qwen3:8b"];
    expect(runs.map((run) => [run.promptId, run.correct, run.finishReason])).toEqual([
      ["speed", true, "stop"],
      ["reasoning", true, "stop"],
      ["code", true, "stop"],
    ]);
    expect(useBenchmarkStore.getState()).toMatchObject({ isRunning: false, currentModel: null, error: null });
  });

  it("waits while a chat holds the lane, and is ignored while one runs", async () => {
    let release!: () => void;
    const chat = runInLane({ conversationId: "chat-1", lane: "local" }, () => new Promise<void>((resolve) => (release = resolve)));
    const running = runBenchmark("ollama::m");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(useBenchmarkStore.getState().isRunning).toBe(true);
    expect(client.calls).toHaveLength(0);
    expect(await runBenchmark("ollama::other")).toBe(false);
    release();
    await chat;
    expect(await running).toBe(true);
    expect(client.calls).toHaveLength(3);
  });

  it("ends with the error text and keeps the runs before it", async () => {
    client.answer = async function* (prompt) {
      if (promptId(prompt) === "reasoning") throw new Error("model 'm' not found.");
      yield { content: RIGHT[promptId(prompt)] };
    };
    expect(await runBenchmark("ollama::m")).toBe(false);
    expect(useBenchmarkStore.getState().error).toBe("ollama::m: model 'm' not found. Nothing was recorded for this run.");
    expect(useBenchmarkStore.getState().results["ollama::m"].map((run) => run.promptId)).toEqual(["speed"]);
  });

  it("stops silently, recording nothing for the interrupted prompt", async () => {
    client.answer = async function* (prompt, signal) {
      if (promptId(prompt) === "speed") {
        yield { content: RIGHT.speed };
        return;
      }
      yield { content: "thinking" };
      await new Promise((_resolve, reject) => signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    };
    const running = runBenchmark("ollama::m");
    await vi.waitFor(() => expect(useBenchmarkStore.getState().currentStep).toBe(2));
    stopBenchmark();
    expect(await running).toBe(false);
    expect(useBenchmarkStore.getState().error).toBeNull();
    expect(useBenchmarkStore.getState().results["ollama::m"].map((run) => run.promptId)).toEqual(["speed"]);
    expect(client.calls).toHaveLength(2);
  });
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../utils/download_text", () => ({ downloadText: vi.fn() }));

import { useModelStore } from "../models";
import type { ModelRecord } from "../models/types";
import { downloadText } from "../utils/download_text";
import { BenchmarkView, missingModelsNotice } from "./BenchmarkView";
import { useBenchmarkStore } from "./store";
import type { BenchmarkRun } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

const row = (name: string, type: ModelRecord["type"] = "text"): ModelRecord => ({ name, model: name.split("::")[1] ?? name, size: 0, type });
const run = (model: string, tokensPerSec: number, correct = true): BenchmarkRun => ({
  modelName: model,
  promptId: "speed",
  tokensPerSec,
  timeToFirstToken: 10,
  totalTime: 1000,
  totalTokens: 100,
  thinkTokens: 0,
  finishReason: "stop",
  correct,
  timestamp: 1,
});
const byText = (text: string) => [...document.querySelectorAll("button")].find((button) => button.textContent?.trim() === text);

async function show(): Promise<void> {
  await act(async () => root.render(<BenchmarkView />));
}

beforeEach(() => {
  useBenchmarkStore.setState({ results: {}, isRunning: false, currentModel: null, currentStep: 0, totalSteps: 0, error: null });
  useModelStore.setState({ models: [] });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("BenchmarkView", () => {
  it("says when no text model is installed", async () => {
    useModelStore.setState({ models: [row("comfy::sdxl", "image"), row("re-durer::cloud-chat")] });
    await show();
    expect(document.body.textContent).toContain("0 Text Models");
    expect(document.body.textContent).toContain("No text models installed. Pull a model from the Model Manager first.");
  });

  it("ranks the board, offers the remaining models and prunes missing ones", async () => {
    useModelStore.setState({ models: [row("ollama::a"), row("ollama::b"), row("ollama::new")] });
    useBenchmarkStore.setState({
      results: { "ollama::a": [run("ollama::a", 40, false), run("ollama::a", 40)], "ollama::b": [run("ollama::b", 30)], "ollama::gone": [run("ollama::gone", 5)] },
    });
    await show();
    const rows = [...document.querySelectorAll("[data-kh-benchmark-row]")].map((element) => element.getAttribute("data-kh-benchmark-row"));
    expect(rows).toEqual(["ollama::b", "ollama::a", "ollama::gone"]);
    expect(document.querySelector('[data-kh-benchmark-row="ollama::a"]')?.textContent).toContain("20.0 t/s useful(40.0 raw)");
    expect(byText("Benchmark 1 remaining")?.title).toBe("Benchmark the 1 model(s) with no result yet, one after another");
    expect(document.body.textContent).toContain("4 total runs across 3 models.");
    expect(document.querySelector("[data-kh-benchmark-missing]")?.textContent).toContain(
      "1 model in this table is no longer installed: ollama::gone.",
    );
    await act(async () => byText("Remove them")!.click());
    expect(Object.keys(useBenchmarkStore.getState().results)).toEqual(["ollama::a", "ollama::b"]);
  });

  it("exports the table and clears it only on the second click", async () => {
    useModelStore.setState({ models: [row("ollama::a")] });
    useBenchmarkStore.setState({ results: { "ollama::a": [run("ollama::a", 40)] } });
    await show();
    await act(async () => byText("Export")!.click());
    expect(downloadText).toHaveBeenCalledWith(expect.stringContaining("| 1 | ollama::a | 40.0 |"), "kh-benchmark.md", "text/markdown");
    await act(async () => byText("Clear all")!.click());
    expect(byText("Confirm")).toBeDefined();
    expect(Object.keys(useBenchmarkStore.getState().results)).toEqual(["ollama::a"]);
    await act(async () => byText("Confirm")!.click());
    expect(useBenchmarkStore.getState().results).toEqual({});
  });

  it("words the missing-models notice for many", () => {
    expect(missingModelsNotice(["a", "b", "c", "d", "e"])).toBe("5 models in this table are no longer installed: a, b, c and 2 more.");
  });
});

// The model benchmark in the real browser host against the Ollama stand-in:
// the results of a model no longer installed pruned, one pass of three prompts
// through the backend's proxy, a chat sent while the benchmark holds the local
// lane waiting its turn, and the Markdown export.
import { readFileSync } from "node:fs";
import { ollamaLine, startAgentChat, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";

// A result of a model that is no longer installed, from an earlier session.
const GONE_MODEL_RESULTS = {
  state: {
    results: {
      "old-model:7b": [
        { modelName: "old-model:7b", promptId: "speed", tokensPerSec: 12, timeToFirstToken: 90, totalTime: 2000, totalTokens: 24, thinkTokens: 0, finishReason: "stop", correct: true, timestamp: 1 },
      ],
    },
  },
  version: 0,
};

// One answer that passes all three checks.
const ANSWER = [ollamaLine({ content: "1\n25\n50\n\ndef fibonacci(n):\n    return n  # so 9" }), ollamaLine({}, true)];

test("a benchmark pass holds the lane, ranks the model and exports the table", async ({ velto, page }) => {
  let run: AgentChat | undefined;
  try {
    await page.addInitScript((stored) => {
      if (!localStorage.getItem("kh-benchmark-store")) localStorage.setItem("kh-benchmark-store", JSON.stringify(stored));
    }, GONE_MODEL_RESULTS);
    run = await startAgentChat(
      page,
      velto,
      { chat: { replies: [{ lines: ANSWER, hold_after: 1 }, { lines: ANSWER }] } },
      { agent: false, conversations: [{ id: "conv-bench-e2e", title: "Waiting chat" }] },
    );
    await page.locator("[data-kh-header] [data-kh-nav=benchmark]").click();
    const view = page.locator("[data-kh-view=BenchmarkView]");
    await expect(view.getByText("No text models installed.")).toHaveCount(0);

    // The model of an earlier session is gone: the notice names it and prunes it.
    await expect(view.getByText("1 model in this table is no longer installed: old-model:7b.")).toBeVisible();
    await view.getByRole("button", { name: "Remove them" }).click();
    await expect(view.getByText(/no longer installed/)).toHaveCount(0);
    await expect(view.locator("[data-kh-benchmark-row]")).toHaveCount(0);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("kh-benchmark-store")))!).state.results).toEqual({});

    const model = view.locator("[data-kh-benchmark-model]").first();
    await model.getByRole("button", { name: "Run Benchmark" }).click();
    await expect(model.getByRole("button", { name: "Stop benchmark" })).toHaveText("1/3");

    // A chat sent now waits behind the benchmark on the local lane.
    await page.locator("[data-kh-header] [data-kh-nav=chat]").click();
    await typeAndSend(page, "Hello while it measures");
    await expect(page.getByTestId("lane-wait")).toBeVisible();
    expect((await run.ollama.chats()).length).toBe(1);
    await run.ollama.release();
    await expect.poll(async () => (await run!.ollama.chats()).length, { timeout: 30_000 }).toBe(4);
    const prompts = (await run.ollama.chats()).map((chat) => chat.messages.at(-1)?.content ?? "");
    expect(prompts.slice(0, 3).map((text) => text.slice(0, 20))).toEqual([
      "List the numbers fro",
      "A farmer has 17 shee",
      "Write a Python funct",
    ]);

    await page.locator("[data-kh-header] [data-kh-nav=benchmark]").click();
    const board = view.locator("[data-kh-benchmark-row]");
    await expect(board).toHaveCount(1);
    await expect(board).toContainText("100% correct");
    await expect(view).toContainText("3 total runs across 1 models.");

    const download = page.waitForEvent("download");
    await view.getByRole("button", { name: "Export" }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe("kh-benchmark.md");
    const text = readFileSync((await file.path())!, "utf8");
    expect(text).toMatch(/^# Local model benchmark\n\nGenerated \d{4}-\d\d-\d\d \d\d:\d\d by Velto AI\.\n/);
    expect(text).toContain("| 1 | ");
    expect(text).toContain("3 runs across 1 models.");
  } finally {
    await run?.finish();
  }
});

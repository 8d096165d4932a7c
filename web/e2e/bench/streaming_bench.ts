// Benchmark (not a test): `npm run bench:stream`. A 5,000-delta reply from
// the OpenAI-compatible stand-in, shown by the chat view of the real
// `velto --browser` page, against the same stream read by `localFetchStream`
// alone in the same page. Rounds alternate between the two; the medians and
// their ratio are printed and judged against the target of at most twice the
// baseline. BENCH_ROUNDS sets the number of measured rounds (default 5), after
// one warm-up round of each.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { CDPSession, Page } from "@playwright/test";
import { startStandin } from "../../src/testing/standin";
import { expect, loadHarness, test } from "../fixtures";

// The harness is an inline script, which the page's policy would refuse.
test.use({ bypassCSP: true });

const MODEL = "standin-bench";
const DELTAS = 5_000;
const END = "End of the benchmark reply.";
const TARGET_RATIO = 2;
const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS ?? 5) || 5);

function sse(delta: Record<string, unknown>, finish: string | null = null, extra: Record<string, unknown> = {}): string {
  return `data: ${JSON.stringify({ id: "bench", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta, finish_reason: finish }], ...extra })}\n\n`;
}

// A prose reply: words, a paragraph break every 40 deltas, the end marker last.
function replyPieces(): string[] {
  const pieces = [sse({ role: "assistant", content: "" })];
  for (let i = 1; i < DELTAS; i++) pieces.push(sse({ content: i % 40 === 0 ? `word${i}.\n\n` : `word${i} ` }));
  pieces.push(sse({ content: END }));
  pieces.push(sse({}, "stop", { usage: { prompt_tokens: 20, completion_tokens: DELTAS, total_tokens: DELTAS + 20 } }) + "data: [DONE]\n\n");
  return pieces;
}

function setupScript(baseUrl: string): string {
  const providers = {
    state: {
      hideBackendSelector: false,
      engineOptedOut: true,
      openaiEntries: [{ id: "openai", entryId: "bench", name: "Bench Server", baseUrl, apiKey: "", isLocal: true, enabled: true }],
    },
    version: 2,
  };
  return `
    try {
      if (!localStorage.getItem("chat-settings")) {
        localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
        localStorage.setItem("kh-providers", ${JSON.stringify(JSON.stringify(providers))});
      }
    } catch (e) {}
  `;
}

// From the Enter key to the first frame that shows the whole reply
// (`shown`), and to the frame where the composer is ready for the next
// message, after the turn's closing steps (`ready`).
async function chatViewRound(page: Page, round: number): Promise<{ shown: number; ready: number }> {
  await page.getByRole("button", { name: "New Chat" }).click();
  const box = page.getByPlaceholder("Ask Velto AI anything");
  await box.fill(`Benchmark round ${round}`);
  await page.evaluate((end) => {
    const w = window as unknown as { __benchRound: Promise<{ shown: number; ready: number }> };
    w.__benchRound = new Promise((resolve) => {
      let start = 0;
      let shown = 0;
      document.addEventListener(
        "keydown",
        (event) => {
          if (event.key === "Enter") start = performance.now();
        },
        { capture: true, once: true },
      );
      const check = () => {
        if (start && !shown) {
          const texts = document.querySelectorAll('[data-testid="message"][data-role="assistant"] [data-testid="message-text"]');
          if (texts[texts.length - 1]?.textContent?.includes(end)) shown = performance.now() - start;
        }
        if (shown && document.querySelector('[data-testid="composer"] button[aria-label="Send"]')) resolve({ shown, ready: performance.now() - start });
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
  }, END);
  await box.press("Enter");
  return page.evaluate(() => (window as unknown as { __benchRound: Promise<{ shown: number; ready: number }> }).__benchRound);
}

// The same request read to its end through `localFetchStream`, nothing else.
async function baselineRound(page: Page, url: string, round: number): Promise<number> {
  const body = JSON.stringify({
    model: MODEL,
    messages: [{ role: "user", content: `Benchmark round ${round}` }],
    stream: true,
    stream_options: { include_usage: true },
  });
  return page.evaluate(
    async ({ url, body, end }) => {
      const e2e = (window as unknown as { __veltoE2E: { localFetchStream(u: string, o: unknown): Promise<Response> } }).__veltoE2E;
      const start = performance.now();
      const response = await e2e.localFetchStream(url, { method: "POST", body, headers: { "Content-Type": "application/json" } });
      const reader = response.body!.getReader();
      const decoder = new TextDecoder();
      let text = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
      }
      if (!text.includes(end)) throw new Error(`the baseline read ${text.length} characters without the end of the reply`);
      return performance.now() - start;
    },
    { url, body, end: END },
  );
}

// Main-thread busy time of the page (seconds of tasks, script and layout),
// read from the browser's own counters: less moved by a loaded machine than
// wall time, which also counts waiting for a processor.
type Busy = { task: number; script: number; layout: number };

async function busyCounters(cdp: CDPSession): Promise<Busy> {
  const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: Array<{ name: string; value: number }> };
  const value = (name: string) => metrics.find((metric) => metric.name === name)?.value ?? 0;
  return { task: value("TaskDuration"), script: value("ScriptDuration"), layout: value("LayoutDuration") + value("RecalcStyleDuration") };
}

async function measured<T>(cdp: CDPSession, run: () => Promise<T>): Promise<{ result: T; busy: Busy }> {
  const before = await busyCounters(cdp);
  const result = await run();
  const after = await busyCounters(cdp);
  return { result, busy: { task: after.task - before.task, script: after.script - before.script, layout: after.layout - before.layout } };
}

const busyText = (busy: Busy) => `busy ${(busy.task * 1000).toFixed(0)} ms (script ${(busy.script * 1000).toFixed(0)}, layout ${(busy.layout * 1000).toFixed(0)})`;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

test("a 5,000-delta reply in the chat view against localFetchStream alone", async ({ velto, page, harnessCode }) => {
  const dir = mkdtempSync(join(tmpdir(), "velto-stream-bench-"));
  const script = join(dir, "script.json");
  writeFileSync(
    script,
    JSON.stringify({
      bench: {
        "/v1/models": { steps: [{ json: { object: "list", data: [{ id: MODEL, object: "model" }] } }] },
        "/v1/chat/completions": { steps: [{ type: "text/event-stream", pieces: replyPieces(), then: "end" }] },
      },
    }),
  );
  const standin = await startStandin("openai/server.py", { env: { CHAT_STANDIN_SCRIPT: script } });
  try {
    const baseUrl = `${standin.url}/s/bench/v1`;
    await velto.start({ onboardingDone: true });
    await page.addInitScript(setupScript(baseUrl));
    await page.goto(velto.address);
    await expect(page.getByTestId("chat-view")).toBeVisible();
    await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
    await page.getByRole("option", { name: new RegExp(MODEL) }).first().click();
    await loadHarness(page, harnessCode);

    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const view: number[] = [];
    const ready: number[] = [];
    const baseline: number[] = [];
    const viewBusy: number[] = [];
    const baselineBusy: number[] = [];
    for (let round = 0; round <= ROUNDS; round++) {
      const base = await measured(cdp, () => baselineRound(page, `${baseUrl}/chat/completions`, round));
      const shown = await measured(cdp, () => chatViewRound(page, round));
      const label = round === 0 ? "warm-up" : `round ${round}`;
      console.log(
        `${label.padEnd(8)}  baseline ${base.result.toFixed(0).padStart(6)} ms, ${busyText(base.busy)}  chat view ${shown.result.shown.toFixed(0).padStart(6)} ms (composer ready ${shown.result.ready.toFixed(0)} ms), ${busyText(shown.busy)}  ratio ${(shown.result.shown / base.result).toFixed(2)}`,
      );
      if (round === 0) continue;
      baseline.push(base.result);
      view.push(shown.result.shown);
      ready.push(shown.result.ready);
      baselineBusy.push(base.busy.task * 1000);
      viewBusy.push(shown.busy.task * 1000);
    }
    const ratio = median(view) / median(baseline);
    const verdict = ratio <= TARGET_RATIO ? "within" : "over";
    console.log(
      `median of ${ROUNDS}: baseline ${median(baseline).toFixed(0)} ms, chat view ${median(view).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (${verdict} the target of ${TARGET_RATIO}x); composer ready after ${median(ready).toFixed(0)} ms; main thread busy ${median(baselineBusy).toFixed(0)} against ${median(viewBusy).toFixed(0)} ms`,
    );
    expect(ratio, `the chat view takes ${ratio.toFixed(2)} times the baseline`).toBeLessThanOrEqual(TARGET_RATIO);
  } finally {
    await standin.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

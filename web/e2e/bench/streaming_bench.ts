// Benchmark (not a test): `npm run bench:stream`. A 5,000-delta reply from
// the OpenAI-compatible stand-in, shown by the chat view of the real
// `velto --browser` page, against the same stream read by `localFetchStream`
// alone in the same page. Rounds alternate between the two; the medians and
// their ratio are printed and judged against the target of at most twice the
// baseline. BENCH_ROUNDS sets the number of measured rounds (default 5), after
// one warm-up round of each. BENCH_WEB_DIST names a folder with a build of
// the interface (`npx vite build`) that the page loads instead of the one
// inside the host, to measure interface changes without rebuilding it.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { CDPSession, Page } from "@playwright/test";
import { startStandin } from "../../src/testing/standin";
import { serveInterfaceFrom } from "./serve_interface";
import { expect, loadHarness, openaiServerSetupScript, test } from "../fixtures";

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

// Processor time the page's main thread spent on its tasks, from the
// browser's trace (thread time, so a loaded machine that keeps the thread
// waiting for a processor does not add to it).
type Busy = { cpu: number };

async function measured<T>(cdp: CDPSession, run: () => Promise<T>): Promise<{ result: T; busy: Busy }> {
  type TraceEvent = { name: string; ph: string; pid: number; tid: number; tdur?: number; args?: { name?: string } };
  const events: TraceEvent[] = [];
  const collect = (data: { value: unknown[] }) => {
    events.push(...(data.value as TraceEvent[]));
  };
  cdp.on("Tracing.dataCollected", collect);
  await cdp.send("Tracing.start", { categories: "toplevel,__metadata", transferMode: "ReportEvents" });
  const result = await run();
  const complete = new Promise<void>((resolve) => cdp.once("Tracing.tracingComplete", () => resolve()));
  await cdp.send("Tracing.end");
  await complete;
  cdp.off("Tracing.dataCollected", collect);
  const main = events.find((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain");
  const onMain = events.filter((event) => main && event.pid === main.pid && event.tid === main.tid && event.ph === "X" && typeof event.tdur === "number");
  const sum = (names: string[]) => onMain.filter((event) => names.includes(event.name)).reduce((total, event) => total + (event.tdur ?? 0), 0) / 1000;
  return { result, busy: { cpu: sum(["ThreadControllerImpl::RunTask", "RunTask"]) } };
}

const busyText = (busy: Busy) => `main thread ${busy.cpu.toFixed(0)} ms of processor time`;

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
    await page.addInitScript(openaiServerSetupScript(baseUrl, { entryId: "bench", name: "Bench Server" }));
    const localApp = process.env.BENCH_WEB_DIST ? await serveInterfaceFrom(page, process.env.BENCH_WEB_DIST) : null;
    await page.goto(velto.address);
    await expect(page.getByTestId("chat-view")).toBeVisible();
    if (localApp) {
      const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((entry) => new URL(entry.name).pathname));
      expect(loaded, "the page runs the local build").toContain(localApp);
    }
    await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
    await page.getByRole("option", { name: new RegExp(MODEL) }).first().click();
    await loadHarness(page, harnessCode);

    const cdp = await page.context().newCDPSession(page);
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
      baselineBusy.push(base.busy.cpu);
      viewBusy.push(shown.busy.cpu);
    }
    const ratio = median(view) / median(baseline);
    const verdict = ratio <= TARGET_RATIO ? "within" : "over";
    console.log(
      `median of ${ROUNDS}: baseline ${median(baseline).toFixed(0)} ms, chat view ${median(view).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (${verdict} the target of ${TARGET_RATIO}x); composer ready after ${median(ready).toFixed(0)} ms; main thread processor time ${median(baselineBusy).toFixed(0)} against ${median(viewBusy).toFixed(0)} ms`,
    );
    expect(ratio, `the chat view takes ${ratio.toFixed(2)} times the baseline`).toBeLessThanOrEqual(TARGET_RATIO);
  } finally {
    await standin.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Benchmark (not a test): `npx playwright test -c e2e/bench/playwright.bench.config.ts chat_import`.
// A generated ChatGPT conversations.json of 20,000 and of 40,000
// conversations, chosen in the "Import from other chatbots" section of the
// real `velto --browser` page: from the file choice to the listed
// conversations (the import runs in its worker), against one JSON.parse of
// the same text in the same page. Targets: the import at most 3 times the
// parse, doubling the export at most 2.2 times the time. Then "Import" of
// every conversation, with the longest gap between the page's timer ticks
// (the page must answer input between batches of 100).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { chatGptExportText } from "../../src/bench/chatgpt_export";
import { expect, test } from "../fixtures";

const SIZES = [20_000, 40_000];
const PARSE_TARGET = 3;
const DOUBLING_TARGET = 2.2;

const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

async function openImportSection(page: Page) {
  await page.locator("[data-kh-header]").getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("tab", { name: "General", exact: true }).first().click();
  const toggle = page.locator("#set-import-from-other-chatbots > button[aria-expanded]");
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
  return page.locator("#set-import-from-other-chatbots-body");
}

/** One JSON.parse of the file's text, timed in the page. */
async function parseBaseline(page: Page, file: string): Promise<number> {
  await page.evaluate(() => {
    const input = document.createElement("input");
    input.type = "file";
    input.id = "bench-baseline-file";
    input.style.display = "none";
    document.body.appendChild(input);
  });
  await page.locator("#bench-baseline-file").setInputFiles(file);
  return page.evaluate(async () => {
    const input = document.getElementById("bench-baseline-file") as HTMLInputElement;
    const text = await input.files![0].text();
    const start = performance.now();
    JSON.parse(text);
    const took = performance.now() - start;
    input.remove();
    return took;
  });
}

/** Installs a timer that records the longest gap between its ticks. */
async function watchGaps(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __benchGap: { max: number; stop: () => void } };
    let last = performance.now();
    const state = { max: 0, stop: () => clearInterval(timer) };
    const timer = setInterval(() => {
      const now = performance.now();
      state.max = Math.max(state.max, now - last);
      last = now;
    }, 10);
    w.__benchGap = state;
  });
}

async function stopGaps(page: Page): Promise<number> {
  return page.evaluate(() => {
    const w = window as unknown as { __benchGap: { max: number; stop: () => void } };
    w.__benchGap.stop();
    return w.__benchGap.max;
  });
}

async function timedChoice(page: Page, body: ReturnType<Page["locator"]>, file: string, count: number): Promise<number> {
  await page.evaluate((expected) => {
    const w = window as unknown as { __benchListed: Promise<number> };
    w.__benchListed = new Promise((resolve) => {
      let start = 0;
      document.addEventListener("change", () => (start = performance.now()), { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (start && document.body.textContent!.includes(`${expected} conversations found`)) {
          observer.disconnect();
          resolve(performance.now() - start);
        }
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  }, String(count));
  await body.locator('input[type="file"]').setInputFiles(file);
  return page.evaluate(() => (window as unknown as { __benchListed: Promise<number> }).__benchListed);
}

test("chat import: worker time against JSON.parse, doubling, and the page between batches", async ({ velto, page }) => {
  test.setTimeout(30 * 60_000);
  const dir = mkdtempSync(join(tmpdir(), "velto-import-bench-"));
  try {
    await velto.start({ onboardingDone: true });
    await page.addInitScript(SETTINGS_SCRIPT);
    await page.goto(velto.address);
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    const body = await openImportSection(page);
    const imports: number[] = [];
    for (const count of SIZES) {
      const file = join(dir, `conversations-${count}.json`);
      const text = chatGptExportText(count);
      writeFileSync(file, text);
      const parse = await parseBaseline(page, file);
      await watchGaps(page);
      const listed = await timedChoice(page, body, file, count);
      const gap = await stopGaps(page);
      imports.push(listed);
      console.log(
        `${count} conversations (${(text.length / 1e6).toFixed(0)} MB): JSON.parse ${parse.toFixed(0)} ms, import listed after ${listed.toFixed(0)} ms, ratio ${(listed / parse).toFixed(2)} (target ${PARSE_TARGET}x), longest page gap ${gap.toFixed(0)} ms`,
      );
      expect.soft(listed / parse, "import against one JSON.parse").toBeLessThanOrEqual(PARSE_TARGET);
    }
    const doubling = imports[1] / imports[0];
    console.log(`doubling the export: ${doubling.toFixed(2)} times the time (target ${DOUBLING_TARGET}x)`);
    expect.soft(doubling).toBeLessThanOrEqual(DOUBLING_TARGET);

    // Importing the last list: batches of 100 with pauses in between.
    const selected = await body.getByRole("button", { name: /^Import \d+ chats$/ }).textContent();
    await watchGaps(page);
    const start = Date.now();
    await body.getByRole("button", { name: /^Import \d+ chats$/ }).click();
    await expect(body.getByText("chats imported.", { exact: false })).toBeVisible({ timeout: 20 * 60_000 });
    const gap = await stopGaps(page);
    console.log(`${selected}: ${Date.now() - start} ms, longest gap between the page's timer ticks ${gap.toFixed(0)} ms`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// The header's downloads menu against the real backend: an Ollama pull
// through pull_model_stream from the Ollama stand-in, and file downloads
// through the download manager from the download stand-in on a test host
// (the external-fetch guard refuses loopback, so the stand-in listens on a
// documentation address inside a private network namespace).
import { chromium, type Page } from "@playwright/test";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CHROMIUM_ARGS, expect, invoke, loadHarness, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";

const HOST = "203.0.113.7";
const FILES = `http://${HOST}:8080`;

function pullScript(path: string, pieces: number, gapMs: number): void {
  const lines = [];
  for (let i = 1; i <= pieces; i++) lines.push(JSON.stringify({ status: "pulling layer", completed: i * 10, total: pieces * 10 }) + "\n");
  lines.push(JSON.stringify({ status: "success" }) + "\n");
  writeFileSync(path, JSON.stringify({ pull: { status: 200, pieces: lines, gap_ms: gapMs } }));
}

async function mountMenu(page: Page): Promise<void> {
  await page.evaluate(() => {
    const box = document.createElement("div");
    box.id = "downloads-under-test";
    box.style.cssText = "position:fixed;top:40px;right:40px;z-index:9999;";
    document.body.appendChild(box);
    (window as any).__veltoE2E.mountDownloadsMenu(box);
  });
}

test.describe("downloads menu", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");
  test.setTimeout(180_000);

  test("pulls, single files and a bundle through the real backend", async ({ velto, harnessCode }) => {
    const scratch = mkdtempSync(join(tmpdir(), "velto-downloads-"));
    const script = join(scratch, "ollama.json");
    pullScript(script, 40, 250);
    process.env.OLLAMA_STANDIN_SCRIPT = script;
    const net = new PrivateNetwork();
    await net.start([HOST]);
    try {
      await net.standin("ollama/server.py", 11434);
      await net.standin("downloads/server.py", 8080, ["--host", HOST, "--root", scratch]);
      await velto.start({ onboardingDone: true, wrap: net.enter });
      const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
      try {
        const context = await browser.newContext({ bypassCSP: true });
        const page = await context.newPage();
        await page.goto(velto.address);
        await expect(page.locator("[data-kh-header]")).toBeVisible();
        // Backend detection finds the one Ollama and moves the backend's address to it.
        await expect
          .poll(async () => ((await invoke(page, "get_ollama_host")) as { base: string }).base, { timeout: 30_000 })
          .toBe("http://localhost:11434");
        await loadHarness(page, harnessCode);
        await mountMenu(page);
        const menu = page.locator("#downloads-under-test");
        await menu.getByRole("button", { name: "Downloads" }).click({ timeout: 15_000 });
        await expect(menu).toContainText("No active downloads");

        // A pull: progress, pause, resume to the end, dismiss.
        void page.evaluate(() => (window as any).__veltoE2E.pullModel("tiny-model"));
        const pull = menu.locator('[data-kh-download-row="pull"]');
        await expect(pull).toContainText("tiny-model");
        await expect(pull).toContainText(/\d+%/);
        await expect(menu.locator("[data-kh-downloads-dot]")).toHaveCount(1);
        await pull.getByRole("button", { name: "Pause" }).click({ timeout: 15_000 });
        await expect(pull).toContainText("Paused");
        await expect(menu.locator("[data-kh-downloads-dot]")).toHaveCount(0);
        pullScript(script, 2, 50);
        await pull.getByRole("button", { name: "Resume" }).click({ timeout: 15_000 });
        await expect(pull).toContainText("Done");
        await pull.getByRole("button", { name: "Dismiss" }).click({ timeout: 15_000 });
        await expect(pull).toHaveCount(0);

        // One file, to the end.
        const folder = join(velto.root, "models");
        await page.evaluate(
          ([url, dir]) => (window as any).__veltoE2E.downloadModelFiles([{ url, filename: "single.gguf" }], dir, "single"),
          [`${FILES}/gen/200000?seed=1`, folder] as const,
        );
        const file = menu.locator('[data-kh-download-row="file"]').filter({ hasText: "single.gguf" });
        await expect(file).toContainText("Done", { timeout: 30_000 });
        expect(existsSync(join(folder, "single.gguf"))).toBe(true);

        // A bundle of five, two of them cancelled while they crawl.
        const slow = (seed: number) => `${FILES}/gen/4000000?seed=${seed}&pace_ms=500`;
        const quick = (seed: number) => `${FILES}/gen/100000?seed=${seed}`;
        await page.evaluate(
          ([files, dir]) => (window as any).__veltoE2E.downloadModelFiles(files, dir, "five-part model"),
          [
            [
              { url: quick(11), filename: "part-1.gguf" },
              { url: quick(12), filename: "part-2.gguf" },
              { url: quick(13), filename: "part-3.gguf" },
              { url: slow(14), filename: "part-4.gguf" },
              { url: slow(15), filename: "part-5.gguf" },
            ],
            folder,
          ] as const,
        );
        const bundle = menu.locator('[data-kh-download-row="bundle"]');
        await expect(bundle).toContainText("five-part model");
        await expect
          .poll(() =>
            page.evaluate(() => {
              const downloads = (window as any).__veltoE2E.useDownloadStore.getState().downloads;
              return ["part-1.gguf", "part-2.gguf", "part-3.gguf"].every((f) => downloads[f]?.status === "complete");
            }),
            { timeout: 30_000 },
          )
          .toBe(true);
        await page.evaluate(async () => {
          const store = (window as any).__veltoE2E.useDownloadStore.getState();
          await store.cancel("part-4.gguf");
          await store.cancel("part-5.gguf");
        });
        await expect(bundle).toContainText("3 of 5 files downloaded, 2 cancelled");

        // "Cancel all" stops what still moves; "Clear completed" empties the menu.
        await page.evaluate(
          ([url, dir]) => (window as any).__veltoE2E.downloadModelFiles([{ url, filename: "crawling.gguf" }], dir, "crawling"),
          [slow(21), folder] as const,
        );
        const crawling = menu.locator('[data-kh-download-row="file"]').filter({ hasText: "crawling.gguf" });
        await expect(crawling.getByRole("button", { name: "Cancel" })).toBeVisible();
        await menu.getByRole("button", { name: "Cancel all" }).click({ timeout: 15_000 });
        await expect(crawling).toContainText("Cancelled");
        await expect(menu.locator("[data-kh-downloads-dot]")).toHaveCount(0);
        await menu.getByRole("button", { name: "Clear completed" }).click({ timeout: 15_000 });
        await expect(menu).toContainText("No active downloads");
      } finally {
        await browser.close();
      }
    } finally {
      delete process.env.OLLAMA_STANDIN_SCRIPT;
      await net.stop();
      rmSync(scratch, { recursive: true, force: true });
    }
  });
});

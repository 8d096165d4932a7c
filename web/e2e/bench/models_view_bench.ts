// Benchmark (not a test): `npx playwright test -c e2e/bench/playwright.bench.config.ts models_view`.
// 500 GGUF files in a generated folder tree under the built-in engine's
// models folder; from the click on "Models" in the real `velto --browser`
// page to the list under Installed, Chat: its count says 500 and its first
// page of rows is drawn (the rest are drawn as the list scrolls). Target:
// under 200 ms.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import { join } from "node:path";
import { LIST_PAGE } from "../../src/model_manager/grow_list";
import { expect, invoke, test } from "../fixtures";
import { ONBOARDED_SCRIPT } from "../settings_storage_page";
import { serveInterfaceFrom } from "./serve_interface";

const FILES = 500;
const TARGET_MS = 200;
const ROUNDS = 6;

// The smallest GGUF header: magic, version 3, no tensors, no metadata.
function ggufHeader(): Buffer {
  const header = Buffer.alloc(24);
  header.write("GGUF", 0, "latin1");
  header.writeUInt32LE(3, 4);
  return header;
}

// FILES files spread over 10 folders of 5 subfolders each (the scan reads
// two levels below the models folder).
function makeTree(root: string): void {
  const header = ggufHeader();
  for (let i = 0; i < FILES; i++) {
    const folder = join(root, `family-${i % 10}`, `size-${Math.floor(i / 10) % 5}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `bench-model-${String(i).padStart(3, "0")}-Q4_K_M.gguf`), header);
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The Models view's list once its count says FILES and its first page is drawn.
const LISTED = `[data-kh-view=ModelManager] [data-kh-list-count]`;

// From the click on a view's button (coming from the chat) to `ready`.
async function switchTime(page: Page, view: string, ready: string): Promise<number> {
  await page.locator("[data-kh-header] [data-kh-nav=chat]").click();
  await expect(page.locator("[data-kh-view=ModelManager], [data-kh-view=BenchmarkView]")).toHaveCount(0);
  return page.evaluate(
    ({ view, ready, files, rows }) =>
      new Promise<number>((resolve, reject) => {
        const nav = document.querySelector<HTMLElement>(`[data-kh-header] [data-kh-nav=${view}]`);
        if (!nav) return reject(new Error(`no ${view} button`));
        const done = () => {
          const found = document.querySelector(ready);
          if (!found) return false;
          if (!found.hasAttribute("data-kh-list-count")) return true;
          return found.textContent?.startsWith(`${files} models`) === true && document.querySelectorAll("[data-kh-model-entry^='engine:']").length >= Math.min(files, rows);
        };
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (!done()) return;
          observer.disconnect();
          resolve(performance.now() - start);
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        nav.click();
      }),
    { view, ready, files: FILES, rows: LIST_PAGE },
  );
}

test("the Models view lists 500 installed files", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  if (process.env.BENCH_WEB_DIST) await serveInterfaceFrom(page, process.env.BENCH_WEB_DIST);
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  const folder = String(await invoke(page, "detect_model_path", { provider: "builtin" }));
  // The page reads the model folders once at idle after start; the view joins
  // a read under way for 2 s. Let that read pass, so the first opening reads
  // the tree made below from scratch.
  await page.evaluate(() => new Promise((done) => requestIdleCallback(done, { timeout: 10_000 })));
  await page.waitForTimeout(2_500);
  makeTree(folder);

  const models: number[] = [];
  const baseline: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    models.push(await switchTime(page, "models", LISTED));
    baseline.push(await switchTime(page, "benchmark", "[data-kh-view=BenchmarkView]"));
  }
  // The backend's listing alone, as the view asks for it (after the openings above read it).
  const listing: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    listing.push(
      await page.evaluate(async () => {
        const shell = (window as unknown as { __VELTO_SHELL__: { invoke(n: string, a: unknown): Promise<unknown> } }).__VELTO_SHELL__;
        const start = performance.now();
        await shell.invoke("list_bundled_models", { extraDirs: [] });
        return performance.now() - start;
      }),
    );
  }

  // The first opening reads the folders; later ones show the last list at once and read them again behind it.
  const [first, ...again] = models;
  console.log(
    `Models view, ${FILES} installed files listed: first opening ${first.toFixed(0)} ms, opened again median ${median(again).toFixed(0)} ms ` +
      `(${again.map((t) => t.toFixed(0)).join(", ")}); the shell's switch to the Benchmark view, for comparison, median ${median(baseline).toFixed(0)} ms; ` +
      `list_bundled_models alone median ${median(listing).toFixed(0)} ms; target under ${TARGET_MS} ms; ` +
      `load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
  );
});

// Benchmark (not a test): `npx playwright test -c e2e/bench/playwright.bench.config.ts pet_roam`.
// The roaming copy of the pet ("/pet/index.html?mini=1", moved over the App
// by "velto-pos" every frame as the host does) against the full pet page:
// the main thread's task time over the same 30 s with the pet moving.
// Target: the roaming copy at most half of the full page.
//
// To compare like with like, the pages are measured in turns of equal
// length, each in front while measured (a page behind others is held to one
// frame a second), so each runs under the same frame clock and the machine's
// load spreads over them alike; start-up work is left out. The roaming copy lives in a frame of the same process as its host,
// whose own per-frame work (moving the frame, posting the position) belongs
// to the App and is the same however cheap the copy is: a third page runs
// that host loop around an empty frame, and its time is taken off the
// roaming page's. Frames shown per page are printed beside the times.
//
// BENCH_SECONDS changes the measured time. BENCH_WEB_DIST names a folder
// with a build of the interface (`npx vite build --outDir …`) whose pet page
// is loaded instead of the one inside the host, to measure changes to the
// page without rebuilding it.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, CDPSession, Page } from "@playwright/test";
import { expect, test } from "../fixtures";

const SECONDS = Math.max(5, Number(process.env.BENCH_SECONDS ?? 30) || 30);
const ROUNDS = 6;
// Before each round: the page just brought to the front settles, its
// start-up long done (excluded from the measure).
const SETTLE_MS = 1000;
const TARGET_RATIO = 0.5;

interface Meter {
  read(): Promise<{ task: number; script: number; frames: number }>;
}

async function meter(page: Page): Promise<Meter> {
  const cdp: CDPSession = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return {
    async read() {
      const { metrics } = await cdp.send("Performance.getMetrics");
      const value = (name: string) => (metrics.find((metric: { name: string }) => metric.name === name)?.value as number) ?? 0;
      const frames = await page.evaluate(() => (window as unknown as { __benchFrames: number }).__benchFrames);
      return { task: value("TaskDuration"), script: value("ScriptDuration"), frames };
    },
  };
}

// The pet page and its assets from a build folder, for every page of the context.
async function servePetFrom(context: BrowserContext, dist: string): Promise<void> {
  const types: Record<string, string> = { html: "text/html", js: "text/javascript", css: "text/css", json: "application/json", png: "image/png" };
  await context.route(
    (url) => url.hostname === "127.0.0.1" && (url.pathname === "/pet/index.html" || url.pathname.startsWith("/assets/")),
    async (route) => {
      const file = join(dist, new URL(route.request().url()).pathname);
      if (!existsSync(file)) return route.continue();
      return route.fulfill({ body: readFileSync(file), contentType: types[file.split(".").pop() ?? ""] ?? "application/octet-stream" });
    },
  );
}

// A page of the App's origin that runs nothing but the roaming host's loop:
// an 88-pixel frame moved around a circle, told its position every frame.
async function roamingHost(context: BrowserContext, origin: string, frameSource: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${origin}/pet/quips.json`);
  await page.evaluate((src) => {
    document.body.innerHTML = "";
    const frame = document.createElement("iframe");
    frame.src = src;
    frame.style.cssText = "position:fixed;left:0;top:0;width:88px;height:88px;border:0;background:transparent";
    document.body.appendChild(frame);
    const counter = window as unknown as { __benchFrames: number };
    counter.__benchFrames = 0;
    const start = performance.now();
    const move = (now: number) => {
      counter.__benchFrames += 1;
      const t = (now - start) / 1000;
      const x = 400 + Math.cos(t) * 250, y = 300 + Math.sin(t) * 180;
      frame.style.transform = `translate(${x - 44}px, ${y - 44}px)`;
      frame.contentWindow?.postMessage({ type: "velto-pos", api: "", x, y, vx: -Math.sin(t) * 250, vy: Math.cos(t) * 180, scale: 1 }, "/");
      requestAnimationFrame(move);
    };
    requestAnimationFrame(move);
  }, frameSource);
  return page;
}

test("the roaming copy costs at most half of the full page", async ({ velto, browser }) => {
  test.setTimeout((SECONDS * 3 + ROUNDS * 3 * SETTLE_MS / 1000 + 120) * 1000);
  await velto.start({ onboardingDone: true });
  const context = await browser.newContext();
  if (process.env.BENCH_WEB_DIST) await servePetFrom(context, process.env.BENCH_WEB_DIST);
  const full = await context.newPage();
  await full.goto(velto.address);
  const origin = new URL(full.url()).origin;

  const roaming = await roamingHost(context, origin, "/pet/index.html?mini=1");
  const hostOnly = await roamingHost(context, origin, "about:blank");
  await full.goto(`${origin}/pet/index.html`);
  await expect(full.locator("#status")).not.toHaveText("BOOTING", { timeout: 10_000 });
  await full.evaluate(() => {
    const counter = window as unknown as { __benchFrames: number };
    counter.__benchFrames = 0;
    const count = () => {
      counter.__benchFrames += 1;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
  });
  await roaming.frameLocator("iframe").locator("canvas").waitFor();

  const pages = { roaming, hostOnly, full };
  type Name = keyof typeof pages;
  const totals: Record<Name, { task: number; script: number; frames: number }> = {
    roaming: { task: 0, script: 0, frames: 0 },
    hostOnly: { task: 0, script: 0, frames: 0 },
    full: { task: 0, script: 0, frames: 0 },
  };
  const meters = { roaming: await meter(roaming), hostOnly: await meter(hostOnly), full: await meter(full) };
  const roundMs = (SECONDS * 1000) / ROUNDS;
  // Rounds in turn, the measured page in front, so each page measures the
  // same time under the same frame clock and the load of the machine spreads
  // over all three alike.
  for (let round = 0; round < ROUNDS; round++) {
    const order: Name[] = (["roaming", "hostOnly", "full"] as Name[]).map((_, i, all) => all[(i + round) % all.length]);
    for (const name of order) {
      const page = pages[name];
      await page.bringToFront();
      await page.waitForTimeout(SETTLE_MS);
      const before = await meters[name].read();
      const end = Date.now() + roundMs;
      if (name === "full") {
        // The full page's pet kept moving: a trick every 2 s on top of its own wandering.
        while (Date.now() < end) {
          await full.keyboard.press("t");
          await full.waitForTimeout(Math.min(2000, Math.max(0, end - Date.now())));
        }
      } else await page.waitForTimeout(roundMs);
      const after = await meters[name].read();
      totals[name].task += after.task - before.task;
      totals[name].script += after.script - before.script;
      totals[name].frames += after.frames - before.frames;
    }
  }
  const copy = totals.roaming.task - totals.hostOnly.task;
  const ratio = copy / totals.full.task;
  const ms = (seconds: number) => `${(seconds * 1000).toFixed(0)} ms`;
  const line = (label: string, name: Name) => `  ${label} ${ms(totals[name].task)} (${ms(totals[name].script)}), ${(totals[name].frames / SECONDS).toFixed(0)} frames/s`;
  console.log(
    [
      `pet main-thread task time over ${SECONDS} s in ${ROUNDS} rounds (script time in brackets):`,
      line("roaming page", "roaming"),
      line("its host loop alone", "hostOnly"),
      `  roaming copy ${ms(copy)}`,
      line("full page", "full"),
      `  ratio ${ratio.toFixed(2)} (target ≤ ${TARGET_RATIO})`,
    ].join("\n"),
  );
  expect(ratio).toBeLessThanOrEqual(TARGET_RATIO);
  await context.close();
});

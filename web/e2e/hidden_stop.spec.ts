// The run registry's hidden-window stop in the real shell: closing the main
// window hides it and sends "app:hidden"; 30 s later, still hidden, all work
// stops; shown again in time, nothing stops. Time runs on the page clock.
import type { Page } from "@playwright/test";
import { expect, invoke, loadHarness, test } from "./fixtures";

test.use({ bypassCSP: true });

// Registers a generating conversation whose aborter marks the window, and
// closes the main window once the handlers listen.
async function startRunAndClose(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const w = window as any;
    const e2e = w.__veltoE2E;
    w.__aborted = 0;
    w.__hiddenEvents = 0;
    e2e.installRunStopHandlers();
    await w.__VELTO_SHELL__.listen("app:hidden", () => (w.__hiddenEvents += 1));
    e2e.useRunStore.getState().setGenerating("conv-e2e", true);
    e2e.useRunStore.getState().registerAborter("conv-e2e", () => (w.__aborted += 1));
    await w.__VELTO_SHELL__.close();
  });
  await expect.poll(() => page.evaluate(() => (window as any).__hiddenEvents)).toBe(1);
}

function runState(page: Page) {
  return page.evaluate(() => {
    const w = window as any;
    return {
      aborted: w.__aborted,
      generating: Object.keys(w.__veltoE2E.useRunStore.getState().generating),
      notice: w.__veltoE2E.useConnectionNoticeStore.getState().notice?.kind ?? null,
    };
  });
}

test("a window hidden for 30 s stops the registered run", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await page.clock.install();
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  await startRunAndClose(page);
  expect(await page.evaluate(() => (window as any).__VELTO_SHELL__.isVisible())).toBe(false);

  await page.clock.fastForward(29_000);
  expect(await runState(page)).toEqual({ aborted: 0, generating: ["conv-e2e"], notice: null });
  // The watch's timer starts when the page receives "app:hidden", which on a
  // busy machine can come a moment after the test saw it: the clock moves on
  // in small steps until the stop shows.
  await expect
    .poll(async () => {
      await page.clock.fastForward(1_500);
      return runState(page);
    }, { timeout: 30_000 })
    .toEqual({ aborted: 1, generating: [], notice: "hidden-stopped" });
});

test("a window shown again within 30 s stops nothing", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await page.clock.install();
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  await startRunAndClose(page);
  await invoke(page, "show_window");
  await expect.poll(() => page.evaluate(() => (window as any).__VELTO_SHELL__.isVisible())).toBe(true);

  await page.clock.fastForward(31_000);
  // The watch asks the shell once over the same socket; this later question
  // is answered after it.
  await page.evaluate(() => (window as any).__VELTO_SHELL__.isVisible());
  expect(await runState(page)).toEqual({ aborted: 0, generating: ["conv-e2e"], notice: null });
});

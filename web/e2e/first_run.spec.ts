// The browser host's one address: a first run shows onboarding in the tab the
// user opened and then the main chat there; an address the host will not
// serve says which address to open instead of waiting on the splash.
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, invoke, test } from "./fixtures";

// Welcome, then "Skip for now" on every step up to the finish.
async function skipThroughSetup(page: Page): Promise<void> {
  const root = page.locator("#kh-onboarding");
  await root.getByRole("button", { name: "Get Started" }).click();
  await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
  for (const step of ["Step 1 of 4", "Step 2 of 4", "Step 3 of 4", "Step 4 of 4"]) {
    await expect(root).toContainText(step);
    await root.getByRole("button", { name: "Skip for now" }).click({ timeout: 15_000 });
  }
  await expect(root).toContainText("You're all set!");
}

test("a fresh profile shows onboarding at the printed address, then the main chat in the same tab", async ({ velto, page }) => {
  await velto.start();
  await page.goto(velto.address);
  await expect(page.locator("#kh-onboarding")).toBeVisible();
  await expect(page.locator("#kh-app")).toHaveCount(0);
  await skipThroughSetup(page);
  await page.click("#kh-onboarding-finish");
  await expect(page.locator("#kh-app")).toBeVisible();
  await expect(page.getByTestId("composer")).toBeVisible();
  await expect(page.locator("#kh-onboarding")).toHaveCount(0);
  expect(existsSync(join(velto.backupDir, "onboarding_done"))).toBe(true);
  // The main window takes over: the onboarding window is gone.
  await expect.poll(() => invoke(page, "onboarding_window_open")).toBe(false);
  expect(page.url()).toBe(velto.origin + "/");
  // One address was printed, no second one.
  expect(velto.stdout.match(/#secret=/g)).toHaveLength(1);
});

test("a reload during onboarding shows onboarding again, not a waiting splash", async ({ velto, page }) => {
  await velto.start();
  await page.goto(velto.address);
  await expect(page.locator("#kh-onboarding")).toBeVisible();
  await page.reload();
  await expect(page.locator("#kh-onboarding")).toBeVisible();
});

test("the secret of an earlier start, no secret, or the old onboarding address give the page that names the right address", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  const stale = `${velto.origin}/#secret=${"0".repeat(64)}`;
  const secret = velto.address.split("#secret=")[1];
  for (const address of [stale, `${velto.origin}/`, `${velto.origin}/?window=onboarding#secret=${secret}`]) {
    const tab = await page.context().newPage();
    await tab.goto(address);
    await expect(tab.getByText("Open Velto AI from the address it printed")).toBeVisible();
    await expect(tab.locator("#splash")).toHaveCount(0);
    await expect(tab.locator("#kh-app")).toHaveCount(0);
    await tab.close();
  }
  // The printed address still works afterwards.
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
});

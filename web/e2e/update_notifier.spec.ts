// The update notifier against the real host whose updater points at a
// loopback feed stand-in signed by a key made for the test. The program keeps
// its own version (3.0.11); the feed offers newer ones. Screenshots of each
// state go to the output folder for review.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { UpdateFeed } from "./update_feed";

// Auto-download off, so the offer waits for "Download Update".
const MANUAL_DOWNLOADS = `try { if (!localStorage.getItem("velto-ai-updater")) localStorage.setItem("velto-ai-updater", JSON.stringify({ state: { autoDownload: false, dismissed: null }, version: 0 })); } catch (e) {}`;

// A stand-in for the new AppImage: records whether the old program had
// ended when it started; padded so its download can be watched.
function standInImage(hostPid: number, marker: string): string {
  // (A zombie counts as ended: nothing of it runs any more.)
  const script =
    `#!/bin/sh\nstate=$(sed 's/.*) //' /proc/${hostPid}/stat 2>/dev/null | cut -c1)\n` +
    `if [ -z "$state" ] || [ "$state" = Z ]; then echo after; else echo before; fi > '${marker}'\nexit 0\n`;
  return script + "#" + "x".repeat(2 * 1024 * 1024) + "\n";
}

let feed: UpdateFeed;
test.beforeEach(async () => {
  feed = new UpdateFeed();
  await feed.start({ slow: true });
});
test.afterEach(() => feed.stop());

const notifier = (page: Page) => page.locator("[data-kh-update-notifier] > button");

test("offers a newer version, downloads it with progress and installs it on Restart Now", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true, env: { KH_UPDATER_ENDPOINT: feed.endpoint, KH_UPDATER_PUBKEY: feed.pubkey } });
  const marker = join(feed.root, "started");
  feed.publish("3.0.12", standInImage(velto.child.pid!, marker), "Faster start.\nFewer surprises.");
  await page.addInitScript(MANUAL_DOWNLOADS);
  await page.goto(velto.address);

  await expect(notifier(page)).toHaveText("Update to v3.0.12", { timeout: 20_000 });
  await expect(notifier(page)).toHaveAttribute("title", "Update available: v3.0.12");
  await page.screenshot({ path: info.outputPath("update-available.png") });
  await notifier(page).click();
  const menu = page.locator("[data-kh-update-notifier] [role=dialog]");
  await expect(menu.getByText("Update Available")).toBeVisible();
  await expect(menu.getByText("Fewer surprises.")).toBeVisible();
  await page.screenshot({ path: info.outputPath("update-menu.png") });

  await menu.getByRole("button", { name: "Download Update" }).click();
  await expect(notifier(page)).toHaveText(/^Updating \d+%$/);
  await expect(menu.getByText("Downloading Update")).toBeVisible();
  await page.screenshot({ path: info.outputPath("update-downloading.png") });
  await expect(notifier(page)).toHaveText("Restart to update", { timeout: 30_000 });
  await expect(notifier(page)).toHaveAttribute("title", "Update ready, click to restart");
  await expect(menu.getByText("Ready to Install")).toBeVisible();
  await expect(menu.getByText("Download complete")).toBeVisible();
  await page.screenshot({ path: info.outputPath("update-ready.png") });

  await menu.getByRole("button", { name: "Restart Now" }).click();
  expect(await velto.waitForExit(20_000)).toBe(0);
  await expect.poll(() => (existsSync(marker) ? readFileSync(marker, "utf8") : ""), { timeout: 25_000 }).toBe("after\n");
  expect(existsSync(join(velto.dataHome, "velto-ai", "Velto.AI.AppImage"))).toBe(true);
});

test("Later hides the version until a newer one; a tampered download fails with Retry", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true, env: { KH_UPDATER_ENDPOINT: feed.endpoint, KH_UPDATER_PUBKEY: feed.pubkey } });
  feed.publish("3.0.12", "#!/bin/sh\nexit 0\n");
  await page.addInitScript(MANUAL_DOWNLOADS);
  await page.goto(velto.address);
  await expect(notifier(page)).toHaveText("Update to v3.0.12", { timeout: 20_000 });
  await notifier(page).click();
  await page.getByRole("button", { name: "Later" }).click();
  await expect(notifier(page)).toHaveCount(0);

  // Still dismissed after a reload and a fresh check of the same version.
  await page.reload();
  await expect(page.locator("#kh-app")).toBeVisible();
  await page.waitForTimeout(7_000);
  await expect(notifier(page)).toHaveCount(0);

  feed.publish("3.0.13", "#!/bin/sh\nexit 0\n");
  feed.put("Velto.AI.AppImage", "#!/bin/sh\necho tampered\n");
  await page.reload();
  await expect(notifier(page)).toHaveText("Update to v3.0.13", { timeout: 20_000 });
  await notifier(page).click();
  await page.getByRole("button", { name: "Download Update" }).click();
  await expect(notifier(page)).toHaveText("Update failed", { timeout: 20_000 });
  const menu = page.locator("[data-kh-update-notifier] [role=dialog]");
  await expect(menu.getByText("Update Error")).toBeVisible();
  await expect(menu.locator("[data-kh-update-error]")).toHaveText(/^the signature does not match the downloaded file: /);
  await expect(menu.getByRole("button", { name: "Retry" })).toBeVisible();
  expect(existsSync(join(velto.dataHome, "velto-ai", "Velto.AI.AppImage.part"))).toBe(false);
});

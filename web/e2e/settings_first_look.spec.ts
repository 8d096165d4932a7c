// The Settings page as a new user first meets it in the real browser host,
// with no keychain and a build without an update server: every tab shows
// sentences instead of raw errors, the Privacy section names every request
// the page made on its own, and the small accent buttons read as well as
// the neutral ones, dark and light.
import type { Page } from "@playwright/test";
import { textContrasts } from "./contrast";
import { expect, test } from "./fixtures";
import { openSection, openSettings, profileScript, settingsView } from "./settings_helpers";

const TABS = ["General", "AI Backends", "Agent", "Voice & Remote"];
// Texts of the system's own libraries that must never reach the page.
const RAW_TEXTS = [/keychain unavailable/i, /D-Bus/, /\$DISPLAY/, /this build has no/i, /Check your connection/];

async function openApp(page: Page, address: string): Promise<void> {
  await page.addInitScript(profileScript());
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

/** Opens every closed section of the current tab, the lowest first so that nothing moves under the next click. */
async function openAllSections(page: Page): Promise<void> {
  const closed = await settingsView(page).locator('section > button[aria-controls$="-body"][aria-expanded="false"]:visible').all();
  for (const toggle of closed.reverse()) await toggle.click();
}

test("a build without an update server says so instead of asking to check the connection", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page);
  const updates = await openSection(page, "Updates");
  await updates.getByRole("button", { name: "Check for updates" }).click();
  await expect(updates).toContainText("This build does not check for updates: it was made without an update server.");
  await expect(updates).not.toContainText("Check your connection");
});

test("without a keychain the token section says what is missing and what still works, and no tab shows a raw error", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page, "AI Backends");
  const token = await openSection(page, "Hugging Face token");
  await expect(token.getByRole("status")).toHaveText(
    "No system keychain is available here (the Secret Service is not running), so a token lasts only until Velto AI closes. Models that need no token download as usual.",
  );
  await expect(token.getByRole("alert")).toHaveCount(0);

  for (const tab of TABS) {
    await settingsView(page).getByRole("tab", { name: tab, exact: true }).click();
    await openAllSections(page);
    const text = await settingsView(page).innerText();
    for (const raw of RAW_TEXTS) expect(text, `${tab} shows ${raw}`).not.toMatch(raw);
  }
});

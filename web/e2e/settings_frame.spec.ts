// The Settings page's frame in the real browser host: the tab it opens on, a
// focus request from another view, the two-click resets against the stored
// settings, and the wide and narrow layouts. Screenshots of each tab, the
// armed reset button and the narrow layout go to the test's output folder.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { clickUntil, openSection, openSettings, profileScript, settingsView, storedSettings } from "./settings_helpers";

async function openApp(page: Page, address: string, script: string): Promise<void> {
  await page.addInitScript(script);
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

const selectedTab = (page: Page) => settingsView(page).locator("[role=tab][aria-selected=true]");

test("an unknown stored tab opens General; each tab shows its sections and reset block", async ({ velto, page }, testInfo) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address, profileScript({}, { "kh-settings-tab": "models" }));
  await openSettings(page);
  await expect(selectedTab(page)).toHaveText("General");
  await expect(page.locator("[data-kh-layout]")).toHaveAttribute("data-kh-layout", "wide");
  const nav = page.locator("[data-kh-settings-nav=wide]");
  await expect(nav.getByRole("button", { name: "Back to chat" })).toBeVisible();
  await expect(nav.getByRole("link", { name: "Hardware (GPU picker)" })).toHaveAttribute("href", "#set-hardware-gpu-picker");
  await expect(page.locator("#set-velto-cloud-account > button")).toHaveAttribute("aria-expanded", "true");
  await expect(page.locator("#set-velto-cloud-account > button")).toHaveAttribute("aria-controls", "set-velto-cloud-account-body");

  for (const [tab, first] of [
    ["General", "Velto Cloud Account"],
    ["AI Backends", "Providers"],
    ["Agent", null],
    ["Voice & Remote", null],
  ] as const) {
    await settingsView(page).getByRole("tab", { name: tab, exact: true }).click();
    await expect(page.locator("[data-kh-reset-block]")).toContainText(`Reset ${tab} to defaults`);
    if (first) await expect(page.locator("section > button").first()).toHaveText(new RegExp(`^${first}`));
    expect(await page.evaluate(() => localStorage.getItem("kh-settings-tab"))).toBe(
      { General: "general", "AI Backends": "backends", Agent: "agent", "Voice & Remote": "voice-remote" }[tab],
    );
    await page.screenshot({ path: testInfo.outputPath(`tab-${tab.replace(/\W+/g, "-").toLowerCase()}.png`), fullPage: true });
  }

  // The section link scrolls its section into view.
  await settingsView(page).getByRole("tab", { name: "General", exact: true }).click();
  await nav.getByRole("link", { name: "Troubleshoot" }).click();
  await expect(page.locator("#set-troubleshoot")).toBeInViewport();

  await nav.getByRole("button", { name: "Back to chat" }).click();
  await expect(page.locator("[data-kh-main]")).toHaveAttribute("data-kh-current-view", "chat");
});

test("a focus request from another view opens its tab once; the next opening uses the stored tab", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  const providers = { state: { engineOptedOut: true, openaiEntries: [] }, version: 2 };
  await openApp(page, velto.address, profileScript({}, { "kh-settings-tab": "agent", "kh-providers": providers }));
  const picker = page.locator("[data-kh-model-picker]");
  await picker.locator("button[aria-haspopup=listbox]").click();
  await picker.getByRole("button", { name: "Open AI Backends" }).click();
  await expect(page.locator("[data-kh-view=SettingsPage]")).toBeVisible();
  await expect(selectedTab(page)).toHaveText("AI Backends");
  expect(await page.evaluate(() => localStorage.getItem("kh-settings-tab"))).toBe("agent");

  await page.locator("[data-kh-header]").getByRole("button", { name: "Chat", exact: true }).click();
  await openSettings(page);
  await expect(selectedTab(page)).toHaveText("Agent");
});

test("one click and 4 s reset nothing; two clicks reset the tab and keep the onboarding marker", async ({ velto, page }, testInfo) => {
  await velto.start({ onboardingDone: true });
  await page.clock.install();
  await openApp(page, velto.address, profileScript({ temperature: 1.3, topK: 12, downloadLimitMBps: 20 }));
  await openSettings(page, "General");
  const tabReset = page.locator("[data-kh-reset-block] button").first();
  await page.clock.pauseAt(Date.now() + 60_000);

  await tabReset.click();
  await expect(tabReset).toHaveText("Click again to reset General");
  await tabReset.screenshot({ path: testInfo.outputPath("reset-armed.png") });
  await page.clock.runFor(4000);
  await expect(tabReset).toHaveText("Reset General to defaults");
  expect((await storedSettings(page)).temperature).toBe(1.3);

  await tabReset.click();
  await tabReset.click();
  await expect(page.getByRole("status")).toHaveText("General settings restored to defaults");
  const settings = await storedSettings(page);
  expect(settings).toMatchObject({ temperature: 0.7, topK: 40, onboardingDone: true, downloadLimitMBps: 20 });
  await page.clock.runFor(3000);
  await expect(page.getByRole("status")).toHaveCount(0);

  // The reset value shows in its section (whose animation needs the clock running).
  await page.clock.resume();
  const generation = await openSection(page, "Generation");
  await expect(generation.getByRole("slider", { name: "Temperature" })).toHaveValue("0.7");
});

test("Reset all settings keeps the marker, the personas and the provider entries", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  const persona = { id: "my-editor", name: "My editor", icon: "Pen", prompt: "Edit tersely." };
  const entry = { id: "openai", entryId: "lan-box", name: "LAN box", baseUrl: "http://192.168.1.5:8000/v1", apiKey: "", isLocal: true, enabled: true };
  const settingsSeed = JSON.stringify({
    state: { settings: { onboardingDone: true, temperature: 1.1, remotePageTitle: "Desk", theme: "light" }, personas: [persona] },
    version: 23,
  });
  await openApp(
    page,
    velto.address,
    profileScript({}, { "chat-settings": settingsSeed, "kh-providers": { state: { openaiEntries: [entry] }, version: 2 } }),
  );
  await openSettings(page, "Voice & Remote");
  const all = page.locator("[data-kh-reset-block] button").nth(1);
  // The Speech section above fills in from the backend and can move the button.
  await clickUntil(all, "data-armed", "true");
  await expect(all).toHaveText("Click again to reset everything");
  await all.click();
  await expect(page.getByRole("status")).toHaveText("All settings restored to defaults");

  const stored = await page.evaluate(() => ({
    settings: JSON.parse(localStorage.getItem("chat-settings")!).state,
    providers: JSON.parse(localStorage.getItem("kh-providers")!).state,
  }));
  expect(stored.settings.settings).toMatchObject({ onboardingDone: true, temperature: 0.7, remotePageTitle: "", theme: "dark" });
  expect(stored.settings.personas.map((p: { id: string }) => p.id)).toContain("my-editor");
  expect(stored.providers.openaiEntries).toEqual([expect.objectContaining({ entryId: "lan-box", enabled: true })]);
  await expect(page.locator("html")).not.toHaveClass(/light/);
});

test("a narrow window shows the tab row that stays on top", async ({ velto, page }, testInfo) => {
  await velto.start({ onboardingDone: true });
  await page.setViewportSize({ width: 700, height: 700 });
  await openApp(page, velto.address, profileScript());
  await openSettings(page);
  await expect(page.locator("[data-kh-layout]")).toHaveAttribute("data-kh-layout", "narrow");
  const row = page.locator("[data-kh-settings-nav=narrow]");
  await expect(row.getByRole("heading", { name: "Settings" })).toBeVisible();
  await row.getByRole("tab", { name: "Voice & Remote" }).click();
  await row.getByRole("tab", { name: "General" }).click();
  await page.locator("[data-kh-reset-block]").scrollIntoViewIfNeeded();
  await expect(row).toBeInViewport();
  await page.screenshot({ path: testInfo.outputPath("narrow-layout.png") });
});

// Shared steps of the Settings page's browser tests: a profile that has
// finished onboarding, the page opened on a tab, sections opened by title,
// the stored settings read back, and the maker's site answered by the cloud
// stand-in through Playwright's request routing.
import type { Locator, Page, Route } from "@playwright/test";
import { expect } from "./fixtures";

export const MAKER_SITE = "https://velto.example";

// Written once per profile (a reload keeps what the page stored since).
export function profileScript(settings: Record<string, unknown> = {}, extra: Record<string, unknown> = {}): string {
  const seeds: Record<string, string> = {
    "chat-settings": JSON.stringify({ state: { settings: { onboardingDone: true, ...settings } }, version: 23 }),
  };
  for (const [key, value] of Object.entries(extra)) seeds[key] = typeof value === "string" ? value : JSON.stringify(value);
  return `
    try {
      if (!localStorage.getItem("kh-e2e-seeded")) {
        const seeds = ${JSON.stringify(seeds)};
        for (const key of Object.keys(seeds)) localStorage.setItem(key, seeds[key]);
        localStorage.setItem("kh-e2e-seeded", "1");
      }
    } catch (e) {}
  `;
}

export const settingsView = (page: Page) => page.locator("[data-kh-view=SettingsPage]");

export async function openSettings(page: Page, tab?: string): Promise<void> {
  await page.locator("[data-kh-header]").getByRole("button", { name: "Settings", exact: true }).click();
  await expect(page.locator("[data-kh-view=SettingsPage]")).toBeVisible();
  if (tab) await settingsView(page).getByRole("tab", { name: tab, exact: true }).click();
}

/** Opens the section with this title (when closed) and answers its body. */
export async function openSection(page: Page, title: string) {
  const section = page.locator("section").filter({ has: page.getByRole("button", { name: title, exact: true }) });
  const toggle = section.getByRole("button", { name: title, exact: true });
  await clickOpen(toggle);
  const body = section.locator(`[id$="-body"]`);
  await expectOpenAtRest(body);
  return body;
}

/**
 * Clicks a button until its attribute reads `value`. Content still arriving
 * above it (a status read from the backend) can move it between the press and
 * the release, and that click is lost; it is clicked again only while the
 * attribute says the click has not taken.
 */
export async function clickUntil(button: Locator, attribute: string, value: string): Promise<void> {
  await expect(async () => {
    if ((await button.getAttribute(attribute)) !== value) await button.click();
    await expect(button).toHaveAttribute(attribute, value, { timeout: 1_000 });
  }).toPass();
}

/** Clicks a section's toggle until it reads open. */
export function clickOpen(toggle: Locator): Promise<void> {
  return clickUntil(toggle, "aria-expanded", "true");
}

/** Waits until a section's body has finished opening: a click or a reading while it still grows or fades in lands on a moving, half-drawn page. */
export async function expectOpenAtRest(body: Locator): Promise<void> {
  await expect(body).toBeVisible();
  await expect(body).toHaveCSS("max-height", "none");
  await expect(body).toHaveCSS("opacity", "1");
}

export async function storedSettings(page: Page): Promise<Record<string, unknown>> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("chat-settings") ?? "{}").state?.settings ?? {});
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "authorization, content-type, x-kh-origin",
  "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
};

/** Sends the page's requests to the maker's site to `standinUrl` (the cloud stand-in) instead. */
export async function routeMakerSite(page: Page, standinUrl: string): Promise<void> {
  await page.route(`${MAKER_SITE}/**`, async (route: Route) => {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(request.url());
    const response = await route.fetch({ url: `${standinUrl}${url.pathname}${url.search}` });
    await route.fulfill({ response, headers: { ...response.headers(), ...CORS } });
  });
}

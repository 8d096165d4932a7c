// Reaching the "AI Backends" sections of the Settings page in the real
// browser host, shared by the storage and engine specs.
import { expect, type Locator, type Page } from "@playwright/test";
import { clickOpen, expectOpenAtRest } from "./settings_helpers";

// Onboarding is done in the persisted settings too (the fixture marks it in
// the backend), so the frame opens instead of the onboarding view.
export const ONBOARDED_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

export async function openApp(page: Page, address: string): Promise<void> {
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

export function tabButton(page: Page, label: string): Locator {
  return page.getByRole("tab", { name: label, exact: true }).or(page.getByRole("button", { name: label, exact: true })).first();
}

function anchorOf(title: string): string {
  return "set-" + title.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

// Opens Settings on "AI Backends" and the section of that title; answers its body.
export async function openBackendsSection(page: Page, title: string): Promise<Locator> {
  const settings = page.locator("[data-kh-header]").getByRole("button", { name: "Settings", exact: true });
  if ((await settings.getAttribute("aria-current")) !== "page") await settings.click();
  await tabButton(page, "AI Backends").click();
  const anchor = anchorOf(title);
  const toggle = page.locator(`button[aria-controls="${anchor}-body"]`);
  await expect(toggle).toBeVisible();
  await clickOpen(toggle);
  const body = page.locator(`#${anchor}-body`);
  await expectOpenAtRest(body);
  return body;
}

export function storedSettings(page: Page): Promise<Record<string, unknown>> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("chat-settings") ?? "{}")?.state?.settings ?? {});
}

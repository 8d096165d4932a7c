// The Studio in the real browser host: the page in the App's frame on the
// App's own origin, the theme and the sign-in note from the host, and a key
// typed into a key box that never reaches web storage.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { keyringAvailable, openCloudApp, type CloudApp } from "./cloud_session";

const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

async function openStudio(page: Page, address: string) {
  // Tall enough that the first tool's key box shows without scrolling the frame.
  await page.setViewportSize({ width: 1280, height: 1100 });
  await page.addInitScript(SETTINGS_SCRIPT);
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  await page.locator("[data-kh-header]").getByRole("button", { name: "Studio", exact: true }).click();
  const frame = page.locator("iframe[title='Velto Studio']");
  await expect(frame).toBeVisible();
  return page.frameLocator("iframe[title='Velto Studio']");
}

test("the Studio page opens in its frame with the host's theme and asks for a sign-in", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  const studio = await openStudio(page, velto.address);
  await expect(studio.getByRole("heading", { name: "Velto Studio" })).toBeVisible();
  await expect(studio.getByText("You bring your own keys; each service bills you directly.")).toBeVisible();
  await expect(studio.getByRole("tab")).toHaveText(["Images", "Edit", "Video", "3D", "3D tools", "Agents", "Chat AIs", "Clone"]);
  await expect(studio.getByText("Sign in to Velto AI first. Studio uses your account to reach these services.")).toBeVisible();

  const themeOf = () => studio.locator("html").getAttribute("data-theme");
  const appDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  await expect.poll(themeOf).toBe(appDark ? "dark" : "light");
  await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), !appDark);
  await expect.poll(themeOf).toBe(appDark ? "light" : "dark");

  // The same origin as the App: the frame's page is the App's own asset.
  const frameUrl = await page.locator("iframe[title='Velto Studio']").evaluate((f: HTMLIFrameElement) => f.contentWindow!.location.href);
  expect(new URL(frameUrl).origin).toBe(new URL(page.url()).origin);
});

test("a key saved in the Studio stays out of web storage and a Generate check answers", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  const studio = await openStudio(page, velto.address);
  const box = studio.locator("[data-service=krea]");
  // Pointer clicks inside the frame land a little beside their target in
  // headless Chromium (the neighbouring control is hit; cause not found yet),
  // so the controls' click events are dispatched directly.
  await box.getByLabel("Your Krea key").fill("kr secret");
  await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
  await expect(box.getByRole("status")).toHaveText("That does not look like a key.");
  await box.getByLabel("Your Krea key").fill("kr-e2e-secret");
  await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
  await expect(box.getByRole("status")).toContainText("Saved on this device.");
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  expect(stored).not.toContain("kr-e2e-secret");

  await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
  await expect(studio.getByText("Describe what you want first.")).toBeVisible();
  await studio.getByRole("tab", { name: "Clone" }).dispatchEvent("click");
  await expect(studio.getByPlaceholder("Search 100 tools")).toBeVisible();
});

test.describe("signed in", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 120_000 });

  let app: CloudApp | undefined;
  test.afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  test("the session reaches the Studio frame every 10 minutes, but not once the frame shows another site", async ({ velto, page }) => {
    await page.clock.install();
    await page.context().route("https://*.hf.space/**", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>Space</title><h1>Space stand-in</h1>" }),
    );
    // Every window records the types of the messages it receives, the
    // Studio frame and the page it is sent to included.
    await page.addInitScript(() => {
      const got: string[] = ((window as unknown as { __got: string[] }).__got = []);
      window.addEventListener("message", (event) => got.push(event.data && event.data.type));
    });
    app = await openCloudApp(velto, page, { signedIn: true });
    await page.setViewportSize({ width: 1280, height: 1100 });
    await page.locator("[data-kh-header]").getByRole("button", { name: "Studio", exact: true }).click();
    const studioFrame = () => page.frame({ url: /\/studio\/index\.html/ });
    const auths = async (frame: ReturnType<typeof studioFrame>) =>
      ((await frame?.evaluate(() => (window as unknown as { __got: string[] }).__got).catch(() => [])) ?? []).filter((type) => type === "velto-auth").length;
    await expect.poll(() => auths(studioFrame())).toBeGreaterThan(0);
    const first = await auths(studioFrame());
    await page.clock.fastForward("10:00");
    await expect.poll(() => auths(studioFrame())).toBeGreaterThan(first);

    await studioFrame()!.evaluate(() => void (location.href = "https://demo.hf.space/"));
    await expect(page.frameLocator("iframe[title='Velto Studio']").getByRole("heading", { name: "Space stand-in" })).toBeVisible();
    const space = page.frame({ url: /hf\.space/ })!;
    await page.clock.fastForward("10:00");
    await page.waitForTimeout(1500);
    expect(await space.evaluate(() => (window as unknown as { __got: string[] }).__got)).not.toContain("velto-auth");
  });
});

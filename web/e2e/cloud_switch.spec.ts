// The header's cloud switch in the real browser host: a signed-in account from
// the stand-ins, the usage count received by the hosted-database stand-in
// through the backend, and the cloud gate.
import type { Page, Route } from "@playwright/test";
import { expect, test } from "./fixtures";
import { keyringAvailable, MAKER_SITE, openCloudApp, type CloudApp } from "./cloud_session";
import { storedSettings } from "./settings_helpers";

const SWITCH_ROUTES = { "POST /api/funnel/switch": [{ status: 200, body: { ok: true } }] };

test.describe("cloud switch", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 120_000 });

  let app: CloudApp | undefined;
  test.afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  const theSwitch = (page: Page) => page.locator("[data-kh-cloud-switch]");
  const switchEvents = () => app!.cloudRequests("/api/funnel/switch").map((request) => JSON.parse(request.body).event);

  test("two clicks within 6 s with access enter cloud mode, and both counts see each step", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, { signedIn: true, routes: SWITCH_ROUTES, settings: { appMode: "local" } });
    await expect(theSwitch(page)).toHaveText("Cloud");
    await theSwitch(page).click();
    await expect(theSwitch(page)).toHaveText("Switch to Cloud?");
    await theSwitch(page).click();
    await expect(theSwitch(page)).toHaveAttribute("data-kh-cloud-switch", "on");
    await expect(theSwitch(page)).toHaveAttribute(
      "title",
      "Cloud mode is on. Chat, image and video run on Velto AI's hosted GPUs. Click to go back to Local.",
    );
    expect((await storedSettings(page)).appMode).toBe("cloud");
    await expect.poll(() => app!.funnelEvents()).toEqual(["cloud_switch_arm", "cloud_switch_enter"]);
    await expect.poll(switchEvents).toEqual(["cloud_switch_arm", "cloud_switch_enter"]);
    expect(app.cloudRequests("/api/funnel/switch")[0].headers.authorization).toMatch(/^Bearer \S+/);

    await theSwitch(page).click();
    await expect(theSwitch(page)).toHaveAttribute("data-kh-cloud-switch", "off");
    await expect.poll(() => app!.funnelEvents()).toContain("cloud_switch_leave");
  });

  test("clicks 7 s apart only arm twice", async ({ velto, page }) => {
    await page.clock.install();
    app = await openCloudApp(velto, page, { signedIn: true, routes: SWITCH_ROUTES, settings: { appMode: "local" } });
    await theSwitch(page).click();
    await expect(theSwitch(page)).toHaveText("Switch to Cloud?");
    await page.clock.fastForward(7_000);
    await expect(theSwitch(page)).toHaveText("Cloud");
    await theSwitch(page).click();
    await expect(theSwitch(page)).toHaveText("Switch to Cloud?");
    expect((await storedSettings(page)).appMode).toBe("local");
    await expect.poll(() => app!.funnelEvents()).toEqual(["cloud_switch_arm", "cloud_switch_arm"]);
  });

  test("the switch works with the usage receiver down", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, { signedIn: true, funnelDown: true, settings: { appMode: "local" } });
    await theSwitch(page).click();
    await theSwitch(page).click();
    await expect(theSwitch(page)).toHaveAttribute("data-kh-cloud-switch", "on");
    expect(app.funnelEvents()).toEqual([]);
  });

  test("without access the gate opens; access granted while it is open applies a recent pick", async ({ velto, page }) => {
    // The account is signed in, but the cloud has not switched it on until `access` turns true.
    let access = false;
    app = await openCloudApp(velto, page, {
      signedIn: true,
      routes: SWITCH_ROUTES,
      settings: { appMode: "local" },
      beforeLoad: async (target) => {
        const json = (route: Route, body: unknown) =>
          route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify(body) });
        await target.route(`${MAKER_SITE}/api/public/cloud-catalog`, (route) =>
          json(route, { version: 1, categories: { chat: [{ id: "e2e/chat-large", label: "E2E Large" }], code: [], create: [] } }),
        );
        await target.route(`${MAKER_SITE}/api/me`, (route) =>
          json(route, { user: { id: "ada-e2e", email: "ada@example.test" }, account: { plan: "hosted", access } }),
        );
      },
    });
    await theSwitch(page).click();
    const gate = page.locator("[data-kh-cloud-gate]");
    await expect(gate).toBeVisible();
    await expect(gate.locator("[data-kh-gate-state=not-enabled]")).toBeVisible();
    expect((await storedSettings(page)).appMode).toBe("local");
    await gate.getByRole("button", { name: "E2E Large" }).click();
    await expect.poll(() => app!.funnelEvents()).toEqual(["cloud_switch_gate", "cloud_gate_model_click"]);

    access = true;
    await gate.getByRole("button", { name: "Check again" }).click();
    await expect(gate).toBeHidden();
    await expect(theSwitch(page)).toHaveAttribute("data-kh-cloud-switch", "on");
    expect((await storedSettings(page)).appMode).toBe("cloud");
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("re-durer-gate"))) ?? "{}");
    expect(stored.state?.catalog?.chat).toEqual([{ id: "e2e/chat-large", label: "E2E Large" }]);
    expect(stored.state?.pick).toBeNull();
  });

  test("signed out, the gate offers sign-in and Stay on Local keeps local mode", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, { signedIn: false, routes: SWITCH_ROUTES, settings: { appMode: "local" } });
    await theSwitch(page).click();
    const gate = page.locator("[data-kh-cloud-gate]");
    await expect(gate.locator("[data-kh-gate-state=signed-out]")).toBeVisible();
    await expect(gate.getByRole("button", { name: "Sign in with Google" })).toBeVisible();
    // The catalogue request needs no token; the stand-in refuses it, so the built-in list shows.
    await expect(gate.locator("[data-kh-gate-model]").first()).toBeVisible();
    await gate.getByRole("button", { name: "Stay on Local" }).click();
    await expect(gate).toBeHidden();
    expect((await storedSettings(page)).appMode).toBe("local");
    await expect.poll(() => app!.funnelEvents()).toEqual(["cloud_switch_gate"]);
  });
});

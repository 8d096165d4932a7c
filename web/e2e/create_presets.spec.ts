// The Create presets on the cloud lane, in the real browser host with a
// signed-in account: every preset in the rail and the workshop it opens shows
// a picture that loaded, never a broken image.
import type { Locator } from "@playwright/test";
import { keyringAvailable, openCloudApp, type CloudApp } from "./cloud_session";
import { expect, test } from "./fixtures";

// The account's cloud catalogue as a sign-in leaves it: one studio model that
// is priced by a quote, which is what brings up the presets rail.
const CATALOGUE = {
  "re-durer-catalog": {
    state: { fetchedAt: 1, models: [{ id: "minimax-h3-t2v", label: "MiniMax H3", kind: "video", quote_required: true }], ops: null, voice: null, mediaLive: true },
    version: 0,
  },
};

/** The address of each image inside the locator that did not load as a picture. */
function brokenImages(scope: Locator): Promise<string[]> {
  return scope.locator("img").evaluateAll((images) =>
    (images as HTMLImageElement[]).filter((image) => !image.complete || image.naturalWidth === 0).map((image) => image.getAttribute("src") ?? ""),
  );
}

test.describe("the Create presets", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 150_000 });

  let app: CloudApp | undefined;
  test.afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  test("each preset in the rail and in its workshop shows a picture that loaded", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, { signedIn: true, settings: { appMode: "cloud" }, extraStorage: CATALOGUE });
    await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
    const rail = page.getByRole("complementary", { name: "Presets" });
    await expect(rail).toBeVisible({ timeout: 30_000 });
    const presets = rail.locator("button:has(img)");
    await expect(presets.first()).toBeVisible();
    const count = await presets.count();
    expect(count).toBeGreaterThan(10);
    await expect(rail.locator("img")).toHaveCount(count);
    // Each picture has finished loading one way or the other before it is judged.
    await expect.poll(() => rail.locator("img").evaluateAll((images) => (images as HTMLImageElement[]).every((image) => image.complete))).toBe(true);
    expect(await brokenImages(rail)).toEqual([]);

    const first = presets.first();
    const title = (await first.locator("span span").first().innerText()).trim();
    await first.click();
    const workshop = page.getByRole("region", { name: title });
    await expect(workshop).toBeVisible();
    await expect(workshop.locator("img").first()).toBeVisible();
    await expect.poll(() => workshop.locator("img").evaluateAll((images) => (images as HTMLImageElement[]).every((image) => image.complete))).toBe(true);
    expect(await brokenImages(workshop)).toEqual([]);
  });
});

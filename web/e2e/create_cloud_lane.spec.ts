// The Create view on the cloud lane, in the real browser host against the
// cloud stand-in with a signed-in account in cloud mode: an image job sent
// with its parameters and polled to a gallery item that keeps the result's
// address, the credit line, the retention notice with "Do not show again",
// and Erase Object held back until a mask is painted. Screenshots land in
// the output folder for review.
import type { Page, TestInfo } from "@playwright/test";
import { expect, test } from "./fixtures";
import { keyringAvailable, openCloudApp, type CloudApp } from "./cloud_session";
import { ONE_PIXEL_PNG } from "./png_fixture";

const RESULTS = "https://files.velto.example";
const RETENTION = "Cloud results are stored for 7 days and then deleted. Download anything you want to keep from the gallery.";

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

// The cloud's result files, served as a picture.
async function serveResults(page: Page): Promise<void> {
  await page.route(`${RESULTS}/**`, (route) =>
    route.fulfill({ status: 200, headers: { "content-type": "image/png", "access-control-allow-origin": "*" }, body: ONE_PIXEL_PNG }),
  );
}

async function openCreate(page: Page): Promise<void> {
  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  await expect(page.getByRole("navigation", { name: "Create modes" })).toBeVisible();
}

interface StoredItem {
  remoteUrl?: string;
  jobId?: string;
  prompt?: string;
}

const storedGallery = (page: Page) =>
  page.evaluate(() => (JSON.parse(localStorage.getItem("create-store") ?? "{}")?.state?.gallery ?? []) as StoredItem[]);

const createButton = (page: Page) => page.getByRole("button", { name: "Create", exact: true }).last();

test.describe("the cloud lane", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 150_000 });

  let app: CloudApp | undefined;
  test.afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  test("an image job with its parameters polled to a gallery item, the credit line and the retention notice", async ({ velto, page }, info) => {
    app = await openCloudApp(velto, page, { signedIn: true, settings: { appMode: "cloud" }, beforeLoad: serveResults });
    await openCreate(page);

    const notice = page.getByTestId("cloud-retention-notice");
    await expect(notice).toContainText(RETENTION);
    const credits = page.getByTestId("cloud-credit-line");
    // The catalogue's price of the picked model against the account's 1,000 credits.
    await expect(credits).toContainText("10 credits per run");
    await expect(credits).toContainText("1,000 credits · ≈100 images");
    await expect(page.getByLabel("Cloud model", { exact: true })).toBeVisible();
    await shot(page, info, "create-cloud-lane-credit-line");

    await page.getByLabel("Prompt", { exact: true }).fill("a paper boat on a pond");
    await createButton(page).click();
    const result = page.getByRole("region", { name: "Result" });
    await expect(result.locator("img")).toBeVisible({ timeout: 60_000 });

    const [job] = app.cloudRequests("/api/jobs").filter((request) => request.method === "POST");
    const sent = JSON.parse(job.body) as { kind: string; model: string; prompt: string; params: Record<string, unknown> };
    expect(sent).toMatchObject({ kind: "image", prompt: "a paper boat on a pond", params: { op: "generate" } });
    expect(sent.model).not.toBe("");
    for (const field of ["width", "height", "steps", "seed", "client_request_id"]) expect(sent.params).toHaveProperty(field);
    const polls = app.cloudRequests(/^\/api\/jobs\/job-[0-9a-f]+$/).filter((request) => request.method === "GET");
    expect(polls.length).toBeGreaterThanOrEqual(2);
    const jobId = polls[0].path.split("/").at(-1)!;
    await expect(result.locator("img")).toHaveAttribute("src", new RegExp(`^${RESULTS}/${jobId}\\.png`));
    await expect.poll(() => storedGallery(page)).toEqual([expect.objectContaining({ remoteUrl: `${RESULTS}/${jobId}.png`, jobId })]);

    // Closed, the notice comes back with the next visit; "Do not show again" keeps it away.
    await notice.getByRole("button", { name: "Close" }).click();
    await expect(notice).toHaveCount(0);
    await page.reload();
    await openCreate(page);
    await expect(notice).toContainText(RETENTION);
    await notice.getByRole("button", { name: "Do not show again" }).click();
    await expect(notice).toHaveCount(0);
    await page.reload();
    await openCreate(page);
    await expect(credits).toBeVisible();
    await expect(page.getByTestId("cloud-retention-notice")).toHaveCount(0);
  });

  test("Erase Object keeps Create disabled until a mask is painted", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, { signedIn: true, settings: { appMode: "cloud" } });
    await openCreate(page);
    await page.getByRole("navigation", { name: "Create modes" }).locator("[data-mode='eraser']").click();
    await expect(createButton(page)).toBeDisabled();
    await expect(createButton(page)).toHaveAttribute("title", "Add an image first.");

    await page.locator("[data-stage='drop-zone'] input[type=file]").first().setInputFiles({ name: "street.png", mimeType: "image/png", buffer: ONE_PIXEL_PNG });
    await expect(page.locator("[data-instruction]")).toHaveText("Paint a mask over the object to remove, then hit Create.");
    await expect(createButton(page)).toBeDisabled();
  });
});

// Frames from a video for a character, in a real browser on the component
// page: a WebM clip made with ffmpeg, eight frames taken across it, one left
// out, saved as a character that is still on the shelf after a reload; and
// the clip's last frame as the Extend source; and the train tab of the real
// program, whose trainer setup fails without a network.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "@playwright/test";
import { CHROMIUM_ARGS, expect, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { ONBOARDED_SCRIPT } from "./settings_storage_page";

function webmClip(): Buffer {
  const dir = mkdtempSync(join(tmpdir(), "velto-clip-"));
  try {
    const out = join(dir, "clip.webm");
    const made = spawnSync(
      "ffmpeg",
      ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "3", "-c:v", "libvpx", "-b:v", "300k", "-an", out],
      { encoding: "utf8" },
    );
    if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("eight frames of a WebM clip, one left out, saved as a character that survives a reload", async ({ page, components }, info) => {
  test.setTimeout(120_000);
  const clip = webmClip();
  await page.route("**/fixture/clip.webm", (route) => route.fulfill({ status: 200, contentType: "video/webm", body: clip }));
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${components}/?case=characterFrames&video=${encodeURIComponent(`${components}/fixture/clip.webm`)}`);
  await page.locator("#open-frames").click();

  const dialog = page.getByRole("dialog", { name: "Use frames for a character" });
  const take = dialog.getByRole("button", { name: "Take 8 frames" });
  await expect(take).toBeEnabled({ timeout: 20_000 });
  await take.click();
  await expect(dialog.getByText("8 of 8 frames ticked. Untick the ones that do not show the figure clearly.")).toBeVisible({ timeout: 30_000 });
  const frames = dialog.getByTitle("Used. Click to leave this frame out.");
  await expect(frames).toHaveCount(8);
  await frames.nth(2).click();
  await expect(dialog.getByTitle("Left out. Click to use this frame.")).toHaveCount(1);
  await expect(dialog.getByText("7 of 8 frames ticked.", { exact: false })).toBeVisible();
  await expect(dialog.getByRole("button", { name: "Train with 7 frames" })).toBeVisible();
  await expect(dialog.getByText("Opens Dudoziruz Uroved with these frames as the training set.")).toBeVisible();

  // Every frame is a JPEG at the clip's own size.
  const sizes = await dialog.locator("img").evaluateAll((images) =>
    Promise.all(images.map(async (img) => [(img as HTMLImageElement).naturalWidth, (img as HTMLImageElement).naturalHeight])),
  );
  expect(sizes).toEqual(Array.from({ length: 8 }, () => [320, 240]));

  await dialog.getByLabel("Character name").fill("  Test   Figure ");
  await dialog.getByRole("button", { name: "Save character" }).click();
  await expect(dialog.getByText("Saved Test Figure with 7 photos.")).toBeVisible();
  await expect(dialog.getByRole("button", { name: "Use as reference photos" })).toBeVisible();
  await page.screenshot({ path: info.outputPath("character-frames.png"), fullPage: true });

  await page.reload();
  const shelf = page.getByTestId("saved-character-shelf");
  await expect(shelf.getByTitle("Add the 7 photos of Test Figure")).toBeVisible();
});

test("the last frame of a clip for Extend, and a clip that does not load", async ({ page, components }) => {
  const clip = webmClip();
  await page.route("**/fixture/clip.webm", (route) => route.fulfill({ status: 200, contentType: "video/webm", body: clip }));
  await page.goto(`${components}/?case=characterFrames&video=${encodeURIComponent(`${components}/fixture/clip.webm`)}`);
  await page.locator("#last-frame").click();
  await expect(page.locator("#last-frame-facts")).toHaveText("clip_lastframe.png image/png 320x240", { timeout: 30_000 });

  await page.route("**/fixture/broken.webm", (route) => route.fulfill({ status: 200, contentType: "video/webm", body: "not a video" }));
  await page.goto(`${components}/?case=characterFrames&video=${encodeURIComponent(`${components}/fixture/broken.webm`)}`);
  await page.locator("#last-frame").click();
  await expect(page.locator("#last-frame-facts")).toHaveText("Could not read the clip: could not read the video", { timeout: 30_000 });
});

test("a clip the server will not give says so", async ({ page, components }) => {
  await page.route("**/fixture/missing.webm", (route) => route.fulfill({ status: 404, body: "" }));
  await page.goto(`${components}/?case=characterFrames&video=${encodeURIComponent(`${components}/fixture/missing.webm`)}`);
  await page.locator("#open-frames").click();
  await expect(page.getByRole("dialog", { name: "Use frames for a character" })).toContainText("Could not load this video: ");
});

test.describe("the train tab in the program", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("a fresh machine offers the trainer's setup, and a setup without a network says why it stopped", async ({ velto }, info) => {
    test.setTimeout(240_000);
    const net = new PrivateNetwork();
    await net.start();
    try {
      await velto.start({ wrap: net.enter, onboardingDone: true });
      const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
      try {
        const page = await (await browser.newContext()).newPage();
        await page.addInitScript(ONBOARDED_SCRIPT);
        await page.goto(velto.address);
        await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
        await page.getByRole("navigation", { name: "Create modes" }).locator("[data-mode='character']").click();

        await expect(page.getByText("Trains fully on your GPU. One time setup, about 3 GB.")).toBeVisible({ timeout: 30_000 });
        const folder = page.getByLabel("Trainer folder");
        await expect(folder).toHaveAttribute("placeholder", "e.g. /mnt/data/Velto AI Trainer");
        await expect(page.getByText("Installs to your app data folder by default. Set a path above to use another drive.", { exact: false })).toBeVisible();
        await page.screenshot({ path: info.outputPath("character-train-tab.png"), fullPage: true });

        await page.getByRole("button", { name: "Set up trainer" }).click();
        await expect(page.getByRole("button", { name: "Setting up…" })).toBeVisible();
        // Without a network the setup stops; the tab shows why and offers the button again.
        await expect(page.getByRole("button", { name: "Set up trainer" })).toBeEnabled({ timeout: 180_000 });
        await expect(page.locator("p.text-red-400")).not.toBeEmpty();
        await page.screenshot({ path: info.outputPath("character-train-setup-failed.png"), fullPage: true });
      } finally {
        await browser.close();
      }
    } finally {
      await net.stop();
    }
  });
});

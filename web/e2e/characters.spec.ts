// Frames from a video for a character, in a real browser on the component
// page: a WebM clip made with ffmpeg, eight frames taken across it, one left
// out, saved as a character that is still on the shelf after a reload; and
// the clip's last frame as the Extend source.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "./fixtures";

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

// The mask editor on its component page: painting, erasing, the undo
// history, invert, the keys and the mask image "Apply mask" stores. A
// screenshot of the painted editor lands in the output folder for review.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

async function open(page: Page, components: string, size = { w: 1000, h: 800 }): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${components}/?case=maskEditor&w=${size.w}&h=${size.h}`);
  await page.locator("#open-mask").click();
  await expect(page.getByRole("dialog", { name: "Mask editor" })).toBeVisible();
}

// Image pixel → page point on the mask canvas.
async function toPage(page: Page, x: number, y: number, size = { w: 1000, h: 800 }): Promise<{ x: number; y: number }> {
  const box = (await page.getByTestId("mask-canvas").boundingBox())!;
  return { x: box.x + (x * box.width) / size.w, y: box.y + (y * box.height) / size.h };
}

async function stroke(page: Page, from: [number, number], to: [number, number]): Promise<void> {
  const a = await toPage(page, ...from);
  const b = await toPage(page, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
}

interface StoredMask {
  filename: string;
  width: number;
  height: number;
  url: string;
}

const storedMask = (page: Page) => page.evaluate(() => (window as unknown as { __maskScene: { mask(): StoredMask | null } }).__maskScene.mask());

// The grey value and alpha of the stored mask image at some pixels.
async function maskPixels(page: Page, points: [number, number][]): Promise<{ size: [number, number]; pixels: number[][] }> {
  return page.evaluate(async (pts) => {
    const mask = (window as unknown as { __maskScene: { mask(): { url: string } } }).__maskScene.mask();
    const img = new Image();
    img.src = mask.url;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d")!;
    ctx.drawImage(img, 0, 0);
    const pixels = pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
    return { size: [img.naturalWidth, img.naturalHeight] as [number, number], pixels };
  }, points);
}

test("paints, applies a black and white mask at the source's size, and an erased mask stores none", async ({ page, components }, info) => {
  await open(page, components);
  const dialog = page.getByRole("dialog", { name: "Mask editor" });
  await expect(dialog).toContainText("1000 × 800");
  await expect(dialog).toContainText("Red = will be regenerated. Paint over what you want the AI to change.");
  await expect(dialog).toContainText("Apply mask when you are done, then describe the edit below the image.");
  await expect(dialog).toContainText("60 px");

  await stroke(page, [200, 400], [800, 400]);
  await page.screenshot({ path: info.outputPath("mask-editor.png"), fullPage: true });
  await page.getByRole("button", { name: "Apply mask" }).click();
  await expect(page.locator("#mask-state")).toHaveText("closed");
  const mask = (await storedMask(page))!;
  expect(mask).toMatchObject({ filename: "", width: 1000, height: 800 });
  expect(mask.url.startsWith("data:image/png;base64,")).toBe(true);
  const { size, pixels } = await maskPixels(page, [
    [500, 400],
    [500, 100],
    [5, 5],
  ]);
  expect(size).toEqual([1000, 800]);
  expect(pixels).toEqual([
    [255, 255, 255, 255],
    [0, 0, 0, 255],
    [0, 0, 0, 255],
  ]);

  // Reopened, the canvas starts empty: paint, erase all of it, apply.
  await page.locator("#open-mask").click();
  await stroke(page, [300, 300], [600, 300]);
  await page.keyboard.press("e");
  for (let i = 0; i < 60; i++) await page.keyboard.press("]");
  await expect(dialog).toContainText("400 px");
  await stroke(page, [250, 300], [650, 300]);
  await page.getByRole("button", { name: "Apply mask" }).click();
  await expect(page.locator("#mask-state")).toHaveText("closed");
  expect(await storedMask(page)).toBeNull();
});

test("21 strokes leave 20 undo steps; redo, invert and Escape", async ({ page, components }) => {
  test.setTimeout(240_000);
  await open(page, components);
  const undo = page.getByRole("button", { name: "Undo (Ctrl+Z)" });
  const redo = page.getByRole("button", { name: "Redo (Ctrl+Y)" });
  await expect(undo).toBeDisabled();
  for (let i = 0; i < 21; i++) await stroke(page, [100 + i * 35, 100], [100 + i * 35, 200]);
  let undone = 0;
  while (await undo.isEnabled()) {
    await page.keyboard.press("Control+z");
    undone++;
    expect(undone).toBeLessThanOrEqual(20);
  }
  expect(undone).toBe(20);
  await expect(redo).toBeEnabled();
  await page.keyboard.press("Control+y");
  await page.keyboard.press("Control+Shift+z");

  // The first stroke was never undone; the two redone ones are back. Invert, apply.
  await page.keyboard.press("i");
  await page.getByRole("button", { name: "Apply mask" }).click();
  await expect(page.locator("#mask-state")).toHaveText("closed");
  const { pixels } = await maskPixels(page, [
    [100, 150],
    [135, 150],
    [170, 150],
    [205, 150],
    [500, 600],
  ]);
  expect(pixels.map((p) => p[0])).toEqual([0, 0, 0, 255, 255]);

  // Escape closes without a change.
  const before = await storedMask(page);
  await page.locator("#open-mask").click();
  await stroke(page, [500, 500], [600, 600]);
  await page.keyboard.press("Escape");
  await expect(page.locator("#mask-state")).toHaveText("closed");
  expect(await storedMask(page)).toEqual(before);
});

test("zooms within its limits, fits again, and the hint stays dismissed", async ({ page, components }) => {
  await open(page, components);
  const zoom = page.getByLabel("Zoom", { exact: true });
  const fitted = await zoom.textContent();
  for (let i = 0; i < 40; i++) await page.getByRole("button", { name: "Zoom in" }).click();
  await expect(zoom).toHaveText("800%");
  await page.getByRole("button", { name: "Fit" }).click();
  await expect(zoom).toHaveText(fitted!);
  await page.getByRole("button", { name: "Dismiss this hint" }).click();
  await expect(page.getByText("Apply mask when you are done")).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem("kh-mask-editor-hint-dismissed"))).toBe("1");
});

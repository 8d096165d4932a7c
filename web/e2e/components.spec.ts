// Dialogs, menus and popovers on the test-only component pages, in
// Chromium with the real styles and zoom.
import { expect, test } from "./fixtures";

const focusedText = (page: import("@playwright/test").Page) =>
  page.evaluate(() => (document.activeElement as HTMLElement | null)?.getAttribute("aria-label") || document.activeElement?.textContent || "");

test("dialogs: Cancel first, Escape for the top one only, Tab wraps, focus returns", async ({ page, components }) => {
  await page.goto(`${components}/?case=dialogs`);
  await page.click("#open-outer");
  const outer = page.getByRole("dialog", { name: "Outer dialog" });
  await expect(outer).toBeVisible();

  // The outer dialog's focusable items: Close, the field, Open inner.
  await page.focus("#open-inner");
  await page.keyboard.press("Tab");
  expect(await focusedText(page)).toBe("Close");
  await page.keyboard.press("Shift+Tab");
  expect(await focusedText(page)).toBe("Open inner");

  await page.click("#open-inner");
  const inner = page.getByRole("dialog", { name: "Delete this chat?" });
  await expect(inner).toBeVisible();
  expect(await focusedText(page)).toBe("Cancel");
  expect(await page.evaluate(() => document.getElementById("root")!.getAttribute("aria-hidden"))).toBe("true");

  await page.keyboard.press("Escape");
  await expect(inner).toHaveCount(0);
  await expect(outer).toBeVisible();
  expect(await focusedText(page)).toBe("Open inner");

  await page.keyboard.press("Escape");
  await expect(outer).toHaveCount(0);
  expect(await focusedText(page)).toBe("Open outer");
  expect(await page.evaluate(() => document.getElementById("root")!.hasAttribute("inert"))).toBe(false);
});

test("a menu opened 50 px from the right edge opens leftward inside the window", async ({ page, components }) => {
  await page.setViewportSize({ width: 900, height: 600 });
  await page.goto(`${components}/?case=menu`);
  await page.locator("#menu-area").waitFor();
  await page.mouse.click(850, 200, { button: "right" });
  const menu = page.getByRole("menu", { name: "Message" });
  await expect(menu).toBeVisible();
  await expect(page.getByRole("menuitem", { name: "Copy" })).toBeFocused();
  const box = (await menu.boundingBox())!;
  expect(box.x + box.width).toBeLessThanOrEqual(850 + 1);
  expect(box.x + box.width).toBeLessThanOrEqual(900 - 8);
  expect(box.y).toBeGreaterThanOrEqual(200 - 1);

  await page.keyboard.press("ArrowUp");
  await expect(page.getByRole("menuitem", { name: "Delete" })).toBeFocused();
  await page.mouse.wheel(0, 40);
  await expect(menu).toHaveCount(0);
});

for (const scale of ["1", "1.15"]) {
  test(`a popover without room below opens upward and lines up with its anchor at zoom ${scale}`, async ({ page, components }) => {
    // 420 page units tall: 300 above the anchor, 100 below it.
    await page.setViewportSize({ width: 800, height: Math.round(420 * Number(scale)) });
    await page.goto(`${components}/?case=popover&scale=${scale}`);
    await page.click("#anchor");
    const popover = page.locator("#popover");
    await expect(popover).toHaveAttribute("data-up", "");
    const anchor = (await page.locator("#anchor").boundingBox())!;
    const box = (await popover.boundingBox())!;
    expect(Math.abs(box.x - anchor.x)).toBeLessThan(1);
    expect(box.y + box.height).toBeLessThanOrEqual(anchor.y + 0.5);
    expect(anchor.y - (box.y + box.height)).toBeCloseTo(4 * Number(scale), 0);
    expect(box.height).toBeGreaterThanOrEqual(200 * Number(scale) - 1);
  });
}

test("a 68vh dialog body fits the window at zoom 1.15", async ({ page, components }) => {
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(`${components}/?case=gallery`);
  const panel = (await page.locator("#tall-panel").boundingBox())!;
  expect(panel.height).toBeLessThanOrEqual(0.68 * 700 + 1);
  expect(panel.height).toBeGreaterThan(0.6 * 700);
});

for (const theme of ["dark", "light"]) {
  test(`the ${theme} theme looks as recorded`, async ({ page, components }) => {
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(`${components}/?case=gallery&theme=${theme}`);
    await page.evaluate(() => document.fonts.ready);
    await expect(page).toHaveScreenshot(`gallery-${theme}.png`, { animations: "disabled", maxDiffPixelRatio: 0.01 });
  });
}

test("the release notes of 3.0.0 with the wordmark and the cloud block, for review", async ({ page, components }, info) => {
  await page.goto(`${components}/?case=releaseNotes`);
  const dialog = page.getByRole("dialog");
  await expect(dialog.locator(".velto-wordmark")).toHaveText("VELTO AI");
  await expect(dialog).toContainText("v3.0.0");
  await expect(dialog).toContainText("We measured 46 chat models before listing them.");
  await expect(dialog.getByRole("button", { name: "Turn on Cloud" })).toBeVisible();
  await page.screenshot({ path: info.outputPath("release-notes.png") });
  await dialog.getByRole("button", { name: "Got it" }).click();
  await expect(page.locator("#notes-closed")).toBeVisible();
});

test("the searchable picker: search, group headers, closing, and opening upward near the bottom edge", async ({ page, components }) => {
  await page.setViewportSize({ width: 900, height: 600 });
  await page.goto(`${components}/?case=picker`);
  const top = page.locator("#top-picker").getByRole("button");
  await expect(top).toHaveAccessibleName("Model: Select...");
  await expect(top).toHaveText("Select...");
  await top.click();
  const list = page.getByRole("listbox", { name: "Model" });
  await expect(list).toBeVisible();
  const headers = page.locator("[data-kh-picker-group]");
  await expect(headers).toHaveText(["Image(3)", "Video(2)", "Packs(1)"]);
  const search = page.getByPlaceholder("Search...");
  await expect(search).toBeFocused();

  await search.fill("DIFFUSION");
  await expect(page.getByRole("option")).toHaveCount(4);
  await search.fill("photoreal");
  await expect(page.getByRole("option")).toHaveText(["Juggernaut XL" + "checkpoints"]);
  await expect(headers).toHaveText(["Image(1)"]);
  await search.fill("no such model");
  await expect(page.getByRole("option")).toHaveCount(0);
  await expect(list).toContainText("No matches");

  await page.keyboard.press("Escape");
  await expect(list).toHaveCount(0);
  await expect(top).toBeFocused();

  await top.click();
  await page.mouse.click(700, 300);
  await expect(list).toHaveCount(0);

  await top.click();
  await page.getByRole("option", { name: /Wan 2.1/ }).click();
  await expect(list).toHaveCount(0);
  await expect(page.locator("#picked")).toHaveText("wan");
  await expect(top).toHaveText("Wan 2.1");
  const buttonBox = (await top.boundingBox())!;
  await top.click();
  const below = (await page.locator("[data-kh-picker-list]").boundingBox())!;
  expect(below.y).toBeGreaterThanOrEqual(buttonBox.y + buttonBox.height);
  expect(Math.abs(below.x - buttonBox.x)).toBeLessThan(1);
  await page.keyboard.press("Escape");

  // Near the bottom edge the list opens above its button, right edges aligned.
  const low = page.getByRole("button", { name: "Video model: Wan 2.1" });
  await low.click();
  const popover = page.locator("[data-kh-picker-list]");
  await expect(popover).toHaveAttribute("data-up", "");
  const anchor = (await low.boundingBox())!;
  const box = (await popover.boundingBox())!;
  expect(box.y + box.height).toBeLessThanOrEqual(anchor.y + 0.5);
  expect(Math.abs(box.x + box.width - (anchor.x + anchor.width))).toBeLessThan(1);
  await expect(page.getByRole("option", { name: /Wan 2.1/ })).toHaveAttribute("aria-selected", "true");
});

// Chat images in the real browser: preparation of a large PNG, content
// addressing, storage in the backend's folder inside the shell and in the
// page's database outside it, and the failure road when the folder is
// unusable.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, loadHarness, test } from "./fixtures";

test.use({ bypassCSP: true });

// Prepares a noisy 3000 × 2000 PNG made in the page (too detailed for the
// PNG limit, so it goes down the JPEG ladder) and stores it twice.
async function prepareAndStoreTwice(page: Page) {
  return page.evaluate(async () => {
    const e2e = (window as any).__veltoE2E;
    const canvas = new OffscreenCanvas(3000, 2000);
    const context = canvas.getContext("2d")!;
    const pixels = context.createImageData(3000, 2000);
    let seed = 12345;
    for (let i = 0; i < pixels.data.length; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      pixels.data[i] = i % 4 === 3 ? 255 : seed & 0xff;
    }
    context.putImageData(pixels, 0, 0);
    const png = await canvas.convertToBlob({ type: "image/png" });
    const file = new File([png], "noise.png", { type: "image/png" });
    const image = await e2e.prepareImage(file);
    const bytes = atob(image.data).length;
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(image.data), (c) => c.charCodeAt(0))]));
    const again = await e2e.prepareImage(file);
    const first = await e2e.storeImage(image);
    const second = await e2e.storeImage(again);
    const resolved = await e2e.resolveImageData(first.data);
    return {
      inputBytes: png.size,
      mimeType: image.mimeType,
      name: image.name,
      width: bitmap.width,
      height: bitmap.height,
      bytes,
      first: first.data as string,
      second: second.data as string,
      sameText: resolved === image.data,
      sha256: Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(image.data))))
        .map((b) => b.toString(16).padStart(2, "0"))
        .join(""),
      data: image.data as string,
    };
  });
}

test("inside the shell a large PNG is prepared and stored once under its SHA-256", async ({ velto, page, harnessCode }) => {
  test.setTimeout(90_000);
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  const result = await prepareAndStoreTwice(page);

  expect(result.inputBytes).toBeGreaterThan(524_288);
  expect(result).toMatchObject({ mimeType: "image/jpeg", name: "noise.jpg", sameText: true });
  expect(result.width).toBeLessThanOrEqual(2048);
  expect(result.height).toBeLessThanOrEqual(2048);
  expect(result.bytes).toBeLessThanOrEqual(524_288);
  expect(result.first).toBe(`kh-attachment:v1:${result.sha256}`);
  expect(result.second).toBe(result.first);

  const folder = join(velto.backupDir, "chat-attachments");
  expect(readdirSync(folder)).toEqual([result.sha256]);
  expect(readFileSync(join(folder, result.sha256), "utf8")).toBe(result.data);
});

test("under shell=off the image lands in the page's attachment database", async ({ velto, page, harnessCode }) => {
  test.setTimeout(90_000);
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await page.goto(velto.origin + "/?shell=off");
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  const result = await prepareAndStoreTwice(page);
  expect(result.second).toBe(result.first);
  expect(result.sameText).toBe(true);

  const stored = await page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open("kh-chat-attachments");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    return new Promise<unknown[]>((resolve, reject) => {
      const request = db.transaction("images", "readonly").objectStore("images").getAllKeys();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  });
  expect(stored).toEqual([result.sha256]);
  expect(existsSync(join(velto.backupDir, "chat-attachments"))).toBe(false);
});

test("when the attachment folder cannot be made, storing fails and the migration keeps the image inline", async ({
  velto,
  page,
  harnessCode,
}) => {
  await velto.start({ onboardingDone: true });
  mkdirSync(velto.backupDir, { recursive: true });
  writeFileSync(join(velto.backupDir, "chat-attachments"), "not a folder");
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  const lines: string[] = [];
  page.on("console", (message) => lines.push(message.text()));

  const result = await page.evaluate(async () => {
    const e2e = (window as any).__veltoE2E;
    const image = { data: btoa("a tiny inline image"), mimeType: "image/png", name: "a.png" };
    let error = "";
    try {
      await e2e.storeImage({ ...image });
    } catch (e) {
      error = (e as Error).message;
    }
    const state = { conversations: [{ id: "c1", messages: [{ id: "m1", images: [image] }] }] };
    const migrated = await e2e.migrateConversations(state);
    return { error, same: migrated === state, inline: migrated.conversations[0].messages[0].images[0].data === image.data };
  });
  expect(result).toEqual({ error: "Could not save chat attachment.", same: true, inline: true });
  await expect
    .poll(() => lines.some((line) => line.includes("[chat-attachments] attachment write failed, the image stays inline for now")))
    .toBe(true);
});

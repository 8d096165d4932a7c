// Persisted stores in the real browser against the real backend: settings
// across a reload, the store backup file without key texts, and the
// held-back rule for a database key that cannot be read.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, loadHarness, test } from "./fixtures";

test.use({ bypassCSP: true });

function backupText(dir: string): string {
  return readFileSync(join(dir, "store_backup.json"), "utf8");
}

test("a settings change survives a reload", async ({ velto, page, harnessCode }) => {
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  await page.evaluate(() => (window as any).__veltoE2E.useSettingsStore.getState().updateSettings({ temperature: 0.33, topK: 17 }));

  await page.reload();
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  const settings = await page.evaluate(() => {
    const { temperature, topK } = (window as any).__veltoE2E.useSettingsStore.getState().settings;
    return { temperature, topK };
  });
  expect(settings).toEqual({ temperature: 0.33, topK: 17 });
});

test("the backup file holds the settings and no key text", async ({ velto, page, harnessCode }) => {
  const braveKey = "brave-e2e-key-4f1c9a";
  const providerKey = "sk-e2e-provider-8d2b77";
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await page.evaluate((key) => {
    // A providers store that kept its key in web storage (no credential store).
    localStorage.setItem(
      "kh-providers",
      JSON.stringify({ state: { providers: [{ id: "p1", name: "Mine", apiKey: key }], openaiEntries: [] }, version: 1 }),
    );
  }, providerKey);
  await loadHarness(page, harnessCode);
  const answer = await page.evaluate(async (key) => {
    const e2e = (window as any).__veltoE2E;
    e2e.useSettingsStore.getState().updateSettings({ braveApiKey: key, temperature: 0.41 });
    return e2e.backupStores();
  }, braveKey);
  expect(answer).toBe("written");

  const text = backupText(velto.backupDir);
  expect(text).toContain("chat-settings");
  expect(text).toContain("kh-providers");
  expect(text).toContain("0.41");
  expect(text).not.toContain(braveKey);
  expect(text).not.toContain(providerKey);
  const local = await page.evaluate(() => ({
    settings: localStorage.getItem("chat-settings"),
    restored: localStorage.getItem("kh-restore-complete"),
  }));
  expect(local.settings).toContain("0.41");
  expect(local.settings).not.toContain(braveKey);
  expect(local.restored).toBe("1");
});

// Reads of the store database fail while window.__breakStoreReads is true.
const BREAK_STORE_READS = `
  window.__breakStoreReads = true;
  const get = IDBObjectStore.prototype.get;
  IDBObjectStore.prototype.get = function (...args) {
    if (window.__breakStoreReads && this.transaction.db.name === "velto-ai-store") {
      throw new DOMException("reads are broken for this test", "UnknownError");
    }
    return get.apply(this, args);
  };
`;

test("a held-back database key keeps its earlier backup and its stored copy", async ({ velto, page, harnessCode }) => {
  const first = JSON.stringify({ state: { conversations: [{ id: "c-e2e", title: "kept through the backup" }] }, version: 0 });
  await velto.start({ onboardingDone: true });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  expect(
    await page.evaluate(async (text) => {
      const e2e = (window as any).__veltoE2E;
      await e2e.idbStorage.setItem("chat-conversations", text);
      return e2e.backupStores();
    }, first),
  ).toBe("written");
  expect(backupText(velto.backupDir)).toContain("kept through the backup");

  await page.addInitScript(BREAK_STORE_READS);
  await page.reload();
  await expect(page.locator("#kh-app")).toBeVisible();
  await loadHarness(page, harnessCode);
  const later = await page.evaluate(async () => {
    const e2e = (window as any).__veltoE2E;
    const read = await e2e.idbStorage.getItem("chat-conversations");
    const heldBack = e2e.idbStorage.isHeldBack("chat-conversations");
    // A write over the unreadable key is refused.
    await e2e.idbStorage.setItem("chat-conversations", JSON.stringify({ state: { conversations: [] }, version: 0 }));
    e2e.useSettingsStore.getState().updateSettings({ temperature: 0.52 });
    return { read, heldBack, backup: await e2e.backupStores() };
  });
  expect(later).toEqual({ read: null, heldBack: true, backup: "written" });

  const text = backupText(velto.backupDir);
  expect(text).toContain("0.52");
  expect(text).toContain("kept through the backup");
  const stored = await page.evaluate(async () => {
    (window as any).__breakStoreReads = false;
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open("velto-ai-store");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    return new Promise((resolve, reject) => {
      const request = db.transaction("kv", "readonly").objectStore("kv").get("chat-conversations");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  });
  expect(stored).toBe(first);
});

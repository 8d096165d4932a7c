// The store backup and the start-up restore in the real browser against the
// real backend: a stored conversation reaches the backup file by the backup
// triggers alone, a fresh browser profile on the same data folder gets it
// back after one reload, and so does a profile whose database was wiped.
import type { BrowserContext, Page } from "@playwright/test";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test, type VeltoHost } from "./fixtures";

const TITLE = "Restored across profiles";
const DATABASE = "velto-ai-store";
const BACKUP_LIMIT_MS = 20_000;

// Onboarding is done in the persisted settings of the first profile too, so
// it opens the frame; the backup carries that into the later profiles.
const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

const SESSION_KEYS_SCRIPT = `
  try {
    sessionStorage.setItem("kh-backend-detection-done", "1");
    sessionStorage.setItem("kh-model-health-scan-done", "1");
  } catch (e) {}
`;

// The conversation store's record as its writer stores it in the database.
function storedChat(): string {
  const now = Date.now();
  const conversation = {
    id: "conv-restore-e2e",
    title: TITLE,
    messages: [
      { id: "m-user", role: "user", content: "Will you remember this?", timestamp: now - 1_000 },
      { id: "m-assistant", role: "assistant", content: "Yes, it is in the backup.", timestamp: now },
    ],
    model: "",
    systemPrompt: "",
    mode: "kh",
    createdAt: now - 1_000,
    updatedAt: now,
    personaEnabled: false,
  };
  return JSON.stringify({ state: { conversations: [conversation], activeConversationId: null }, version: 0 });
}

function writeDatabaseKey(page: Page, key: string, text: string): Promise<void> {
  return page.evaluate(
    async ([name, k, t]) => {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      await new Promise<void>((resolve, reject) => {
        const transaction = db.transaction("kv", "readwrite");
        transaction.objectStore("kv").put(t, k);
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(transaction.error);
      });
      db.close();
    },
    [DATABASE, key, text] as const,
  );
}

function backupHolds(host: VeltoHost, text: string): boolean {
  const file = join(host.backupDir, "store_backup.json");
  if (!existsSync(file)) return false;
  try {
    const saved = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
    return typeof saved["chat-conversations"] === "string" && saved["chat-conversations"].includes(text);
  } catch {
    return false; // caught between writes
  }
}

const sidebarRow = (page: Page) => page.locator("[data-kh-sidebar]").getByRole("button", { name: TITLE, exact: true });

// Counts the page's loads of the interface: the first one and each reload.
function countLoads(page: Page): () => number {
  let loads = 0;
  page.on("load", () => loads++);
  return () => loads;
}

async function freshProfile(context: BrowserContext): Promise<Page> {
  await context.addInitScript(SESSION_KEYS_SCRIPT);
  return context.newPage();
}

// The first profile: the conversation stored as the app stores it, then the
// app's own backup triggers carry it to the backup file.
async function backedUpConversation(velto: VeltoHost, page: Page): Promise<void> {
  await velto.start({ onboardingDone: true });
  await page.addInitScript(SETTINGS_SCRIPT);
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-sidebar]")).toBeVisible();
  await expect(page.locator("[data-kh-sidebar]")).toContainText("No conversations");
  await writeDatabaseKey(page, "chat-conversations", storedChat());
  await page.reload();
  await expect(sidebarRow(page)).toBeVisible();
  await expect.poll(() => backupHolds(velto, TITLE), { timeout: BACKUP_LIMIT_MS }).toBe(true);
}

test("a backed-up conversation comes back in a fresh browser profile after one reload", async ({ velto, page, browser }) => {
  await backedUpConversation(velto, page);

  const context = await browser.newContext();
  try {
    const fresh = await freshProfile(context);
    const loads = countLoads(fresh);
    await fresh.goto(velto.address);
    await expect(sidebarRow(fresh)).toBeVisible();
    expect(loads()).toBe(2);
    expect(await fresh.evaluate(() => localStorage.getItem("kh-restore-complete"))).toBe("1");
  } finally {
    await context.close();
  }
});

test("a wiped database comes back from the backup when the restore was done before", async ({ velto, page }) => {
  await backedUpConversation(velto, page);
  expect(await page.evaluate(() => localStorage.getItem("kh-restore-complete"))).toBe("1");

  // Off the interface, so no connection holds the database while it is cleared.
  await page.goto("about:blank");
  const session = await page.context().newCDPSession(page);
  await session.send("Storage.clearDataForOrigin", { origin: velto.origin, storageTypes: "indexeddb" });
  await session.detach();

  const loads = countLoads(page);
  await page.goto(velto.address);
  await expect(sidebarRow(page)).toBeVisible();
  expect(loads()).toBe(2);
  expect(await page.evaluate(() => sessionStorage.getItem("kh-idb-restored"))).toBe("1");
  expect(await page.evaluate(() => localStorage.getItem("chat-settings"))).not.toBeNull();
});

// The Memory section's cloud synchronisation in the real browser host: a
// session from the hosted-database stand-in in a private keyring, the maker's
// site and hosted database answered by their stand-ins through Playwright's
// request routing, and "another device" writing to the same cloud account.
import type { Page, Route } from "@playwright/test";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, test } from "./fixtures";
import { MAKER_SITE, openSection, openSettings, profileScript } from "./settings_helpers";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"].every(existsSync);
const HOSTED_DB = "https://db.velto.example";
const OWNER = "ada-e2e";

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "authorization, content-type, apikey, accept",
  "access-control-allow-methods": "GET, POST, OPTIONS",
};

interface CloudRecord {
  memory_id: string;
  revision: number;
  deleted: boolean;
  payload: Record<string, unknown> | null;
}

test.describe("memory cloud synchronisation", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 150_000 });

  let db: Standin;
  let cloud: Standin;
  test.afterEach(async () => {
    await cloud?.stop();
    await db?.stop();
  });

  // A real PKCE sign-in at the auth stand-in, done here instead of in a browser.
  async function sessionFromStandin(): Promise<Record<string, unknown>> {
    const verifier = "e2e-verifier-".padEnd(48, "x");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const query = new URLSearchParams({
      provider: "google",
      redirect_to: "http://127.0.0.1:9/callback",
      code_challenge: challenge,
      code_challenge_method: "s256",
    });
    const authorize = await fetch(`${db.url}/auth/v1/authorize?${query}`, { redirect: "manual" });
    const code = new URL(authorize.headers.get("location")!).searchParams.get("code")!;
    const token = await fetch(`${db.url}/auth/v1/token?grant_type=pkce`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
    });
    expect(token.status).toBe(200);
    return (await token.json()) as Record<string, unknown>;
  }

  // Sends the page's requests for the maker's site and hosted database to the
  // stand-ins; while `hold` is set, memory pulls wait for it.
  const gate: { hold: Promise<void> | null; held: number } = { hold: null, held: 0 };
  async function routeMakerHosts(page: Page): Promise<void> {
    const forward = (target: string) => async (route: Route) => {
      const request = route.request();
      if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
      const url = new URL(request.url());
      if (gate.hold && url.pathname === "/api/memory/sync" && request.method() === "GET") {
        gate.held += 1;
        await gate.hold;
      }
      const response = await route.fetch({ url: `${target}${url.pathname}${url.search}` }).catch(() => null);
      if (!response) return route.abort().catch(() => undefined);
      await route.fulfill({ response, headers: { ...response.headers(), ...CORS } }).catch(() => undefined);
    };
    await page.route(`${MAKER_SITE}/**`, forward(cloud.url));
    await page.route(`${HOSTED_DB}/**`, forward(db.url));
  }

  async function cloudCall(token: string, method: string, body?: unknown): Promise<{ records?: CloudRecord[] }> {
    const response = await fetch(`${cloud.url}/api/memory/sync`, {
      method,
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json", "x-other-device": "1" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    expect(response.status).toBe(200);
    return (await response.json()) as { records?: CloudRecord[] };
  }

  const pageWrites = () =>
    cloud.lines.filter((line) => line.includes('"method": "POST"') && line.includes("/api/memory/sync") && !line.includes("x-other-device"));

  async function signedInMemorySection(velto: { root: string; address: string; start: (o: object) => Promise<void> }, page: Page) {
    db = await startStandin("hosted_db/server.py", { args: ["--user-id", OWNER] });
    cloud = await startStandin("cloud/server.py", { args: ["--auth-url", db.url] });
    await velto.start({ onboardingDone: true, wrap: [KEYRING_SESSION, join(velto.root, "keyring")] });
    await routeMakerHosts(page);
    await page.addInitScript(profileScript());
    await page.goto(velto.address);
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    const session = await sessionFromStandin();
    await invoke(page, "secret_set", { account: "re-durer-session", value: JSON.stringify(session) });
    await page.reload();
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    await openSettings(page, "Agent");
    const body = await openSection(page, "Memory");
    await body.getByRole("button", { name: "Use account memories" }).click();
    await expect(body.getByText("Memory collection: ")).toContainText("Signed-in account");
    return { body, token: String(session.access_token) };
  }

  test("signed in, a sync uploads and downloads; a memory edited on both devices waits for the user's choice", async ({ velto, page }, testInfo) => {
    const { body, token } = await signedInMemorySection(velto, page);
    const other = { id: "tea-from-phone", type: "user", title: "Tea", description: "", content: "Green tea after lunch.", tags: [], source: "manual", createdAt: 1, updatedAt: 1 };
    await cloudCall(token, "POST", { memoryId: other.id, expectedRevision: 0, deleted: false, payload: other });

    await body.getByRole("button", { name: "Add Memory" }).click();
    const form = body.locator("[data-kh-memory-add]");
    await form.getByLabel("What should I remember?").fill("Coffee");
    await form.getByLabel("Details").fill("Drinks it black.");
    await form.getByRole("button", { name: "Save" }).click();

    const syncButton = body.getByRole("button", { name: "Sync account memories" });
    await expect(syncButton).toBeDisabled();
    await body.getByLabel("Allow cloud storage for this account collection").check();
    await syncButton.click();
    await expect(body.getByText("Synced 1 uploads and 1 downloads. 0 conflicting memories left unchanged.")).toBeVisible();
    await expect(body.locator("[data-kh-memory]").filter({ hasText: "Tea" })).toBeVisible();
    expect(pageWrites()).toHaveLength(1);
    expect(pageWrites()[0]).not.toContain('"cookie"');
    await body.locator("[data-kh-memory-cloud]").screenshot({ path: testInfo.outputPath("memory-sync-result.png") });

    // The phone edits the coffee memory while this device edits it too.
    const { records } = await cloudCall(token, "GET");
    const coffee = records!.find((record) => record.payload?.title === "Coffee")!;
    await cloudCall(token, "POST", {
      memoryId: coffee.memory_id,
      expectedRevision: 1,
      deleted: false,
      payload: { ...coffee.payload, content: "Drinks it with milk." },
    });
    const row = body.locator("[data-kh-memory]").filter({ hasText: "Coffee" });
    await row.hover();
    await row.getByRole("button", { name: "Edit entry" }).click();
    const edit = body.locator("[data-kh-memory-edit]");
    await edit.getByLabel("Content").fill("Drinks it with sugar.");
    await edit.getByRole("button", { name: "Save" }).click();

    await syncButton.click();
    await expect(body.getByText("Synced 0 uploads and 0 downloads. 1 conflicting memories left unchanged.")).toBeVisible();
    const conflict = body.getByRole("group", { name: "Memory conflict 1" });
    await expect(conflict).toContainText("Conflicting memory: Coffee");
    await conflict.getByText("Compare full memory records").click();
    await expect(conflict).toContainText("Cloud version, revision 2");
    await expect(conflict).toContainText("Drinks it with milk.");
    await expect(conflict).toContainText("Drinks it with sugar.");
    await conflict.screenshot({ path: testInfo.outputPath("memory-sync-conflict.png") });
    expect(pageWrites()).toHaveLength(1);

    await conflict.getByRole("button", { name: "Keep local version" }).click();
    await expect(body.getByText("Synced 1 uploads and 0 downloads. 0 conflicting memories left unchanged.")).toBeVisible();
    await expect(conflict).toHaveCount(0);
    const after = (await cloudCall(token, "GET")).records!.find((record) => record.memory_id === coffee.memory_id)!;
    expect(after).toMatchObject({ revision: 3, deleted: false });
    expect(after.payload?.content).toBe("Drinks it with sugar.");
  });

  test("switching to local memories while a sync waits for the cloud stops it and rebuilds the section", async ({ velto, page }) => {
    const { body } = await signedInMemorySection(velto, page);
    await body.getByRole("button", { name: "Add Memory" }).click();
    const form = body.locator("[data-kh-memory-add]");
    await form.getByLabel("What should I remember?").fill("Bike");
    await form.getByLabel("Details").fill("Rides to work.");
    await form.getByRole("button", { name: "Save" }).click();

    let release!: () => void;
    gate.hold = new Promise<void>((done) => (release = done));
    gate.held = 0;
    await body.getByLabel("Allow cloud storage for this account collection").check();
    await body.getByRole("button", { name: "Sync account memories" }).click();
    await expect(body.getByText("Synchronizing memories...")).toBeVisible();
    await expect(body.getByRole("button", { name: "Cancel synchronization" })).toBeVisible();
    await expect.poll(() => gate.held, { timeout: 20_000 }).toBe(1);

    await body.getByRole("button", { name: "Use local memories" }).click();
    await expect(body.getByText("Memory collection: ")).toContainText("Local");
    await expect(body.locator("[data-kh-memory-cloud]")).toHaveCount(0);
    gate.hold = null;
    release();

    // Back in the account collection, nothing of the stopped run is left and nothing was uploaded.
    await body.getByRole("button", { name: "Use account memories" }).click();
    await expect(body.getByText("Memory collection: ")).toContainText("Signed-in account");
    await expect(body.getByLabel("Allow cloud storage for this account collection")).not.toBeChecked();
    await expect(body.getByText("Synchronizing memories...")).toHaveCount(0);
    await page.waitForTimeout(1_000);
    expect(pageWrites()).toHaveLength(0);
  });
});

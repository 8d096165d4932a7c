// The "Providers" section of Settings, AI Backends, in the real browser host:
// checks against stand-in servers, Add Provider and its confirmations, LM
// Studio's server started through the stand-in `lms` inside a private network
// namespace (its port 1234 is fixed), and a slot key that no keychain can
// park. Screenshots land in the output folder for a person to review.
import { chromium, type Page, type TestInfo } from "@playwright/test";
import { existsSync, mkdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { STANDINS_DIR } from "../src/testing/standin";
import { startChatStandin, type ChatStandin } from "../src/testing/chat_standins";
import { CHROMIUM_ARGS, expect, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";

const ENGINE = { name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true, apiKey: "" };

// The view scrolls inside the page, so the pages are tall enough to show the whole section.
const TALL = { width: 1280, height: 1800 };

interface StoredProviders {
  slot?: Record<string, unknown>;
  entries?: Array<Record<string, unknown>>;
  engineOptedOut?: boolean;
}

// Onboarding done, the "AI Backends" tab chosen, the detection keys set, and
// (once per profile) the given provider records.
function setupScript({ slot, entries = [], engineOptedOut = false }: StoredProviders): string {
  const openai = { id: "openai", name: "Velto Engine", enabled: true, baseUrl: ENGINE.baseUrl, apiKey: "", isLocal: true, managed: true, ...slot };
  const providers = { state: { providers: { openai }, hideBackendSelector: false, engineOptedOut, openaiEntries: entries }, version: 2 };
  return `
    try {
      sessionStorage.setItem("kh-backend-detection-done", "1");
      sessionStorage.setItem("kh-model-health-scan-done", "1");
      localStorage.setItem("kh-settings-tab", "backends");
      if (!localStorage.getItem("chat-settings")) {
        localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
        localStorage.setItem("kh-providers", ${JSON.stringify(JSON.stringify(providers))});
      }
    } catch (e) {}
  `;
}

async function openProviders(page: Page, address: string, stored: StoredProviders): Promise<void> {
  await page.setViewportSize(TALL);
  await page.addInitScript(setupScript(stored));
  await page.goto(address);
  await page.locator("[data-kh-header]").getByRole("button", { name: "Settings", exact: true }).click({ timeout: 30_000 });
  await expect(page.getByTestId("providers-section")).toBeVisible({ timeout: 20_000 });
}

const card = (page: Page, name: string) => page.locator(`[data-testid="provider-card"][data-card="${name}"]`);
const openCard = (page: Page, name: string) => card(page, name).locator("button[aria-controls]").click();
const cardStatus = (page: Page, name: string) => card(page, name).getByTestId("provider-status");

async function storedProviders(page: Page): Promise<{ providers: Record<string, Record<string, unknown>>; openaiEntries: Array<Record<string, unknown>> }> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("kh-providers") ?? "{}").state);
}

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

test("the engine's test with no chat model installed links to Get new in the Model Manager", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true });
  await openProviders(page, velto.address, {});
  const engine = card(page, "Velto Engine");
  await openCard(page, "Velto Engine");
  await engine.getByRole("button", { name: "Test", exact: true }).click();
  await expect(engine.getByRole("alert")).toContainText(
    "The Velto Engine is installed but has no chat model to load yet. Open Models, Get new and install one, then test again.",
    { timeout: 30_000 },
  );
  await shot(page, info, "engine-test-no-model");
  await engine.getByRole("button", { name: "Open the Model Manager" }).click();
  const view = page.locator("[data-kh-view=ModelManager]");
  await expect(view).toHaveAttribute("data-kh-tab", "new");
  await expect(view).toHaveAttribute("data-kh-category", "chat");
  await expect(view.locator("[data-kh-get-new]").first()).toBeVisible();
});

test.describe("providers against stand-ins", () => {
  let server: ChatStandin;
  test.beforeAll(async () => {
    server = await startChatStandin("openai/server.py", {
      empty: { "/v1/models": { steps: [{ json: { object: "list", data: [] } }] } },
      full: { "/v1/models": { steps: [{ json: { object: "list", data: [{ id: "standin-chat" }] } }] } },
    });
  });
  test.afterAll(() => server.stop());

  test("an empty model list reads 'Reachable, no models'; the engine waits on a standby card", async ({ velto, page }, info) => {
    await velto.start({ onboardingDone: true });
    await openProviders(page, velto.address, {
      slot: { name: "vLLM", baseUrl: server.base("full", "/v1"), managed: false, displaced: ENGINE },
      entries: [{ id: "openai", entryId: "standin-empty", name: "Empty Server", baseUrl: server.base("empty", "/v1"), apiKey: "", isLocal: true, enabled: true }],
    });
    await expect(cardStatus(page, "Empty Server")).toHaveText("Reachable, no models", { timeout: 20_000 });
    await expect(cardStatus(page, "vLLM")).toHaveText("Connected");
    const standby = page.getByTestId("standby-card");
    await expect(standby).toContainText("STANDBY");
    await expect(standby).toContainText(
      "vLLM took over the local OpenAI compatible slot from Velto Engine. Press Run side by side to keep both, each with its own models. Press Enable to hand the slot back to Velto Engine.",
    );
    await openCard(page, "vLLM");
    await shot(page, info, "providers-cards-with-standby");

    await page.getByRole("button", { name: "Add Provider" }).click();
    const menu = page.getByRole("menu", { name: "Add Provider" });
    await expect(menu.getByRole("group", { name: "Local" })).toContainText("LM Studio");
    await expect(menu.getByRole("group", { name: "Cloud" })).toContainText("OpenRouter");
    await shot(page, info, "providers-add-menu");
  });

  test("LM Studio added while the engine holds the slot becomes an entry; a cancelled cloud preset changes nothing", async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await openProviders(page, velto.address, {});
    await expect(card(page, "Velto Engine")).toBeVisible();
    const before = await storedProviders(page);

    await page.getByRole("button", { name: "Add Provider" }).click();
    await page.locator('[data-preset="openrouter"]').click();
    const dialog = page.getByRole("dialog", { name: "Enable Cloud Provider" });
    await expect(dialog).toContainText("For maximum privacy, use Ollama or a local backend instead.");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog).toHaveCount(0);
    expect(await storedProviders(page)).toEqual(before);

    await page.getByRole("button", { name: "Add Provider" }).click();
    await page.locator('[data-preset="lmstudio"]').click();
    await expect(card(page, "LM Studio").getByLabel("Endpoint")).toHaveValue("http://localhost:1234/v1");
    await expect
      .poll(async () => {
        const stored = await storedProviders(page);
        return { slot: stored.providers.openai, entries: stored.openaiEntries };
      })
      .toMatchObject({
        slot: { managed: true, enabled: true, name: "Velto Engine" },
        entries: [{ name: "LM Studio", baseUrl: "http://localhost:1234/v1", enabled: true, isLocal: true }],
      });
  });

  test("with no keychain running, handing the slot back to the engine warns that the key will be lost", async ({ velto, page }, info) => {
    // A session bus address that leads nowhere: no Secret Service answers.
    await velto.start({ onboardingDone: true, env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(velto.root, "no-bus")}` } });
    await openProviders(page, velto.address, { slot: { name: "OpenRouter", baseUrl: server.base("full", "/v1"), isLocal: false, managed: false } });
    await expect(page.getByText("Velto Engine is missing from your providers. Restore it below.")).toBeVisible();
    await openCard(page, "OpenRouter");
    const key = card(page, "OpenRouter").getByLabel("API Key");
    await key.fill("sk-e2e-secret");
    await key.blur();
    await expect(card(page, "OpenRouter").getByTestId("key-storage")).toHaveText(
      "The key could not be saved in the system keychain, so it lasts only until Velto AI closes.",
    );

    await page.getByRole("button", { name: "Restore Velto Engine" }).click();
    const dialog = page.getByRole("dialog", { name: "API Key Will Be Lost" });
    await expect(dialog).toContainText("If you switch back to this backend later, you will need to enter the key again.");
    await shot(page, info, "providers-key-will-be-lost");
    await dialog.getByRole("button", { name: "Switch Anyway" }).click();
    await expect(card(page, "Velto Engine")).toBeVisible();
    await expect(page.getByTestId("standby-card")).toContainText("OpenRouter");
    const stored = await page.evaluate(() => localStorage.getItem("kh-providers") ?? "");
    expect(stored).not.toContain("sk-e2e-secret");
    expect(JSON.parse(stored).state.providers.openai).toMatchObject({ managed: true, enabled: true });
  });
});

test.describe("LM Studio's server", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("with lms present and its server down, Start Server brings the card to Connected", async ({ velto }, info) => {
    const net = new PrivateNetwork();
    await net.start();
    const bin = join(velto.root, "home", ".lmstudio", "bin");
    mkdirSync(bin, { recursive: true });
    symlinkSync(join(STANDINS_DIR, "lms", "lms"), join(bin, "lms"));
    const serverPids = join(velto.root, "lms-server.pids");
    const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
    try {
      await velto.start({
        onboardingDone: true,
        wrap: net.enter,
        env: { LMS_STANDIN_SERVER_PID_FILE: serverPids, STANDIN_OWNER_PID: String(process.pid), LMS_SERVER_MODELS: '["qwen-standin"]' },
      });
      const page = await (await browser.newContext()).newPage();
      await openProviders(page, velto.address, {
        slot: { name: "LM Studio", baseUrl: "http://localhost:1234/v1", managed: false },
        engineOptedOut: true,
      });
      await expect(cardStatus(page, "LM Studio")).toHaveText("Failed", { timeout: 20_000 });
      await openCard(page, "LM Studio");
      const start = card(page, "LM Studio").getByRole("button", { name: "Start Server" });
      await expect(start).toBeVisible({ timeout: 10_000 });
      await start.click();
      await expect(cardStatus(page, "LM Studio")).toHaveText("Connected", { timeout: 40_000 });
      await expect(card(page, "LM Studio").getByRole("button", { name: "Start Server" })).toHaveCount(0);
      await shot(page, info, "providers-lmstudio-started");
    } finally {
      await browser.close();
      if (existsSync(serverPids)) {
        for (const pid of readFileSync(serverPids, "utf8").split(/\s+/).filter(Boolean)) {
          try {
            process.kill(Number(pid), "SIGTERM");
          } catch {
            // already gone
          }
        }
      }
      await net.stop();
    }
  });
});

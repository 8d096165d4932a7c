// The application shell in the real browser host: each view of the header
// with its own content (not a placeholder), the keyboard menu, the command
// palette, a lazy view whose chunk fails once, the theme, the Ollama address
// sync, and the one-time backend detection on the presets' fixed ports
// inside a private network namespace.
import { chromium, type Locator, type Page } from "@playwright/test";
import { CHROMIUM_ARGS, expect, invoke, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";

// Onboarding is done in the persisted settings too (the fixture marks it in
// the backend), so the frame opens instead of the onboarding view.
const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

async function openFrame(page: Page, address: string): Promise<void> {
  await page.addInitScript(SETTINGS_SCRIPT);
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

function storedProviders(page: Page): Promise<{ providers: Record<string, { baseUrl: string; enabled: boolean }> } | null> {
  return page.evaluate(() => {
    const text = localStorage.getItem("kh-providers");
    return text ? JSON.parse(text).state : null;
  });
}

// What each view shows once it has loaded: its own content, not a skeleton or
// a placeholder sentence.
interface ViewCase {
  label: string;
  view: string;
  content: (page: Page) => Locator[];
}

const VIEW_CASES: ViewCase[] = [
  {
    label: "Create",
    view: "CreateExperimental",
    content: (page) => [page.getByRole("navigation", { name: "Create modes" }).getByRole("button", { name: "Image" })],
  },
  {
    label: "Studio",
    view: "StudioView",
    content: (page) => [page.frameLocator("iframe[title='Velto Studio']").getByRole("heading", { name: "Velto Studio" })],
  },
  {
    label: "Benchmark",
    view: "BenchmarkView",
    content: (page) => [page.getByRole("heading", { name: "Benchmark", level: 1 }), page.getByRole("region", { name: "Text models" })],
  },
  {
    label: "Settings",
    view: "SettingsPage",
    content: (page) => [page.locator("[data-kh-view=SettingsPage]").getByRole("tab", { name: "General", exact: true }), page.getByRole("button", { name: "Privacy", exact: true })],
  },
  {
    label: "Voice",
    view: "VoiceView",
    content: (page) => [page.locator("[data-kh-view=VoiceView]").getByRole("heading", { name: "Voice", level: 1 })],
  },
  {
    label: "Models",
    view: "ModelManager",
    content: (page) => [page.locator("[data-kh-view=ModelManager]").getByRole("heading", { name: "Models", level: 1 })],
  },
];

for (const entry of VIEW_CASES) {
  test(`${entry.label} in the header opens its view with its content, alone`, async ({ velto, page }) => {
    await velto.start({ onboardingDone: true });
    await openFrame(page, velto.address);
    const header = page.locator("[data-kh-header]");
    await expect(header.getByRole("button", { name: "Veltites" })).toHaveCount(0);
    await header.getByRole("button", { name: entry.label, exact: true }).click();
    const view = page.locator(`[data-kh-view=${entry.view}]`);
    await expect(view).toBeVisible();
    await expect(header.getByRole("button", { name: entry.label, exact: true })).toHaveAttribute("aria-current", "page");
    await expect(page.locator("[data-kh-view]")).toHaveCount(1);
    for (const part of entry.content(page)) await expect(part).toBeVisible({ timeout: 20_000 });
    await expect(page.getByText(/is not in this version yet/)).toHaveCount(0);
  });
}

test("Compare and Chat open their views, and the keyboard menu offers the same items", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openFrame(page, velto.address);
  const header = page.locator("[data-kh-header]");
  await header.getByRole("button", { name: "Compare", exact: true }).click();
  const compare = page.locator("[data-kh-compare]");
  await expect(compare.getByRole("combobox", { name: "Model A" })).toBeVisible();
  await expect(compare.getByRole("combobox", { name: "Model B" })).toBeVisible();
  await expect(compare.getByRole("textbox", { name: "Message both models" })).toBeVisible();
  await header.getByRole("button", { name: "Chat", exact: true }).click();
  await expect(page.locator("[data-kh-compare]")).toHaveCount(0);
  await expect(page.locator("[data-kh-main]")).toHaveAttribute("data-kh-current-view", "chat");
  await expect(page.getByTestId("chat-view").getByPlaceholder("Ask Velto AI anything")).toBeVisible();

  await header.getByRole("button", { name: "Main navigation" }).click();
  await page.keyboard.press("End");
  await expect(page.getByRole("menuitem", { name: "Pet" })).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(page.getByRole("menuitem", { name: "Chat" })).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await expect(page.locator("[data-kh-view=CreateExperimental]")).toBeVisible();
  await expect(page.getByRole("menu")).toHaveCount(0);
});

test("Ctrl+K opens the palette and Enter runs the entry", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openFrame(page, velto.address);
  const search = page.getByPlaceholder("Search actions…");
  // A press in the first moments after the frame shows is sometimes lost on a
  // busy machine (cause not found yet); pressed again only while no palette is open.
  await expect(async () => {
    if (!(await search.isVisible())) await page.keyboard.press("Control+k");
    await expect(search).toBeFocused({ timeout: 2000 });
  }).toPass({ timeout: 15000 });
  await expect(page.locator("[data-kh-palette-entry=quit]")).toHaveCount(0);
  await search.fill("set");
  await expect(page.locator("[data-kh-palette-entry]").first()).toHaveText("Settings");
  await page.keyboard.press("Enter");
  await expect(page.locator("[data-kh-command-palette]")).toHaveCount(0);
  await expect(page.locator("[data-kh-view=SettingsPage]")).toBeVisible();
});

test("a lazy chunk whose first request fails still opens after the retry", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  let failed = 0;
  await page.route(/\/assets\/BenchmarkView-[^/]+\.js(\?.*)?$/, async (route) => {
    if (failed++ === 0) await route.abort();
    else await route.continue();
  });
  await openFrame(page, velto.address);
  await page.locator("[data-kh-header]").getByRole("button", { name: "Benchmark", exact: true }).click();
  await expect(page.locator("[data-kh-view=BenchmarkView]")).toBeVisible();
  expect(failed).toBeGreaterThanOrEqual(2);
});

test("the theme button switches the root class", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openFrame(page, velto.address);
  const html = page.locator("html");
  await expect(html).toHaveClass(/\bdark\b/);
  await page.getByRole("button", { name: "Light Mode" }).click();
  await expect(html).toHaveClass(/\blight\b/);
  await expect(html).not.toHaveClass(/\bdark\b/);
  await page.reload();
  await expect(html).toHaveClass(/\blight\b/);
  await page.getByRole("button", { name: "Dark Mode" }).click();
  await expect(html).toHaveClass(/\bdark\b/);
});

test("the backend's Ollama address becomes the provider's", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openFrame(page, velto.address);
  const { base } = (await invoke(page, "get_ollama_host")) as { base: string };
  expect(base).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  await expect.poll(async () => (await storedProviders(page))?.providers.ollama.baseUrl).toBe(base);
});

test.describe("backend detection on the presets' ports", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");
  // The fixture marks detection as done for every other test; these clear it.
  const DETECT_SCRIPT = `try { sessionStorage.removeItem("kh-backend-detection-done"); } catch (e) {}`;

  async function detectionPage(net: PrivateNetwork) {
    const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
    const context = await browser.newContext();
    await context.addInitScript(DETECT_SCRIPT);
    await context.addInitScript(SETTINGS_SCRIPT);
    return { browser, page: await context.newPage() };
  }

  test("one Ollama enables Ollama, opens no chooser and moves the backend's address", async ({ velto }) => {
    const net = new PrivateNetwork();
    await net.start();
    try {
      await net.standin("ollama/server.py", 11434);
      await velto.start({ onboardingDone: true, wrap: net.enter });
      const { browser, page } = await detectionPage(net);
      try {
        await page.goto(velto.address);
        await expect(page.locator("[data-kh-header]")).toBeVisible();
        await expect
          .poll(async () => (await storedProviders(page))?.providers.ollama, { timeout: 30_000 })
          .toMatchObject({ enabled: true, baseUrl: "http://localhost:11434" });
        await expect.poll(async () => ((await invoke(page, "get_ollama_host")) as { base: string }).base).toBe("http://localhost:11434");
        await expect(page.locator("[data-kh-backend-chooser]")).toHaveCount(0);
      } finally {
        await browser.close();
      }
    } finally {
      await net.stop();
    }
  });

  test("two backends open the chooser", async ({ velto }) => {
    const net = new PrivateNetwork();
    await net.start();
    try {
      await net.standin("ollama/server.py", 11434);
      await net.standin("openai/server.py", 1234, ["--models", "local-model"]);
      await velto.start({ onboardingDone: true, wrap: net.enter });
      const { browser, page } = await detectionPage(net);
      try {
        await page.goto(velto.address);
        const dialog = page.getByRole("dialog");
        await expect(dialog).toBeVisible({ timeout: 30_000 });
        await expect(dialog).toContainText("2 local backends detected");
        await expect(dialog).toContainText("localhost:11434");
        await expect(dialog).toContainText("localhost:1234");
        await dialog.getByRole("button", { name: "Skip" }).or(dialog.getByRole("button", { name: "Keep Velto Engine" })).click();
        await expect(dialog).toHaveCount(0);
        await expect.poll(async () => page.evaluate(() => JSON.parse(localStorage.getItem("kh-providers")!).state.hideBackendSelector)).toBe(true);
      } finally {
        await browser.close();
      }
    } finally {
      await net.stop();
    }
  });
});

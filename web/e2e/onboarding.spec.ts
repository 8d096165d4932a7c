// The first-start setup in the real host: the engine scan inside a private
// network namespace (so the presets' default ports are ours), the engine
// choice written to the provider store, and the finish handing over to the
// application. Screenshots land in the output folder for a person to review.
import { chromium, type Locator, type Page, type TestInfo } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { CHROMIUM_ARGS, expect, invoke, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { STANDINS_DIR, startStandin } from "../src/testing/standin";

const SESSION_KEYS = `
  try {
    sessionStorage.setItem("kh-backend-detection-done", "1");
    sessionStorage.setItem("kh-model-health-scan-done", "1");
  } catch (e) {}
`;

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

function storedProviders(page: Page): Promise<{ providers: Record<string, Record<string, unknown>>; engineOptedOut?: boolean } | null> {
  return page.evaluate(() => {
    const text = localStorage.getItem("kh-providers");
    return text ? JSON.parse(text).state : null;
  });
}

// A chromium inside the namespace, so the page's probes reach its stand-ins.
async function namespacedPage(net: PrivateNetwork) {
  const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
  const context = await browser.newContext();
  await context.addInitScript(SESSION_KEYS);
  return { browser, page: await context.newPage() };
}

async function withNamespace(body: (net: PrivateNetwork) => Promise<void>): Promise<void> {
  const net = new PrivateNetwork();
  await net.start();
  try {
    await body(net);
  } finally {
    await net.stop();
  }
}

test.describe("engine step", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("nothing answering: the scan finds nothing and Continue takes the built-in engine", async ({ velto }, info) => {
    await withNamespace(async (net) => {
      // A server that never answers is not a backend.
      await net.standin("openai/server.py", 8000, ["--hang"]);
      await velto.start({ wrap: net.enter });
      const { browser, page } = await namespacedPage(net);
      try {
        await page.goto(velto.address);
        const root = page.locator("#kh-onboarding");
        await expect(root).toContainText("Private, local AI chat that works right away.");
        await expect(root).toContainText("by Marrowfield");
        await shot(page, info, "welcome-dark");
        await page.evaluate(() => {
          const text = localStorage.getItem("chat-settings");
          const stored = text ? JSON.parse(text) : { state: { settings: {} }, version: 23 };
          stored.state.settings.theme = "light";
          localStorage.setItem("chat-settings", JSON.stringify(stored));
        });
        await page.reload();
        await expect(root).toHaveAttribute("data-kh-theme", "light");
        await shot(page, info, "welcome-light");
        await root.getByRole("button", { name: "Get Started" }).click();
        await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
        await expect(root).toContainText("Step 1 of 4 · Engine");
        await shot(page, info, "engine-main-card");
        await root.getByRole("button", { name: "Use another engine (Ollama, LM Studio…)" }).click();
        await expect(root).toContainText("No local backend detected");
        await expect(root.getByRole("button", { name: "Install Ollama" })).toBeVisible();
        await expect(root.getByRole("button", { name: "Or install LM Studio (GUI app, ~570 MB)" })).toBeVisible();
        await root.getByRole("button", { name: "Continue", exact: true }).first().click();
        await expect(root).toContainText("Step 2 of 4 · Image & video");
        await expect
          .poll(async () => (await storedProviders(page))?.providers.openai)
          .toMatchObject({ enabled: true, name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true });
      } finally {
        await browser.close();
      }
    });
  });

  test("Ollama and a vLLM server: both listed; choosing Ollama switches the slot off and opts out of the engine", async ({ velto }, info) => {
    await withNamespace(async (net) => {
      await net.standin("ollama/server.py", 11434);
      await net.standin("openai/server.py", 8000, ["--models", "local-model"]);
      await velto.start({ wrap: net.enter });
      const { browser, page } = await namespacedPage(net);
      try {
        await page.goto(velto.address);
        const root = page.locator("#kh-onboarding");
        await root.getByRole("button", { name: "Get Started" }).click();
        await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
        await root.getByRole("button", { name: "Use another engine (Ollama, LM Studio…)" }).click();
        await expect(root).toContainText("2 backends detected");
        await expect(root).toContainText("localhost:11434");
        await expect(root).toContainText("localhost:8000");
        await shot(page, info, "engine-two-detected");
        await root.getByRole("button", { name: /^Ollama/ }).click();
        await root.getByRole("button", { name: "Use this engine" }).click();
        await expect(root).toContainText("Step 2 of 4 · Image & video");
        const stored = await storedProviders(page);
        expect(stored?.providers.ollama).toMatchObject({ enabled: true });
        expect(stored?.providers.openai).toMatchObject({ enabled: false, managed: false });
        expect(stored?.engineOptedOut).toBe(true);
      } finally {
        await browser.close();
      }
    });
  });
});

// Skips every step to the Done step; `atStep` is told the Model and the
// Document Chat steps as they show.
async function skipToDone(root: Locator, atStep: (name: "models" | "documents") => Promise<void> = async () => {}) {
  await root.getByRole("button", { name: "Get Started" }).click();
  await expect(root).toContainText("Ready to chat");
  await root.getByRole("button", { name: "Skip for now" }).click();
  await expect(root).toContainText("Step 2 of 4 · Image & video");
  await expect(root.getByRole("button", { name: "Skip for now" })).toBeVisible({ timeout: 15_000 });
  await root.getByRole("button", { name: "Skip for now" }).click();
  await expect(root).toContainText("Step 3 of 4 · Model");
  await atStep("models");
  await root.getByRole("button", { name: "Skip for now" }).click();
  await expect(root).toContainText("Document Chat (optional)");
  await atStep("documents");
  await root.getByRole("button", { name: "Skip for now" }).click();
  await expect(root).toContainText("You're all set!");
}

test("the finish stores the marker, marks this version's notes as seen and opens the application", async ({ velto, page }, info) => {
  await velto.start();
  await page.goto(velto.address);
  const root = page.locator("#kh-onboarding");
  await skipToDone(root, (name) => shot(page, info, name));
  await expect(root).toContainText("The Velto Engine is ready. Install a model anytime from the Models tab.");
  await shot(page, info, "finish");
  await page.click("#kh-onboarding-finish");
  await expect(page.locator("#kh-app")).toBeVisible();
  expect(existsSync(join(velto.backupDir, "onboarding_done"))).toBe(true);
  await expect.poll(() => invoke(page, "onboarding_window_open")).toBe(false);
  const notes = await page.evaluate(() => JSON.parse(localStorage.getItem("kh_release_notes") ?? "null")?.state?.lastNotesVersion);
  expect(notes).toBe("3.0.11");
});

test("the finish's link to the Models tab completes the setup and opens the Model Manager on Get new", async ({ velto, page }) => {
  await velto.start();
  await page.goto(velto.address);
  const root = page.locator("#kh-onboarding");
  await skipToDone(root);
  await expect(root).toContainText("The Velto Engine is ready. Install a model anytime from the Models tab.");
  await root.getByRole("button", { name: "Open the Model Manager" }).click();
  const view = page.locator("#kh-app [data-kh-view=ModelManager]");
  await expect(view).toHaveAttribute("data-kh-tab", "new", { timeout: 30_000 });
  await expect(view).toHaveAttribute("data-kh-category", "chat");
  expect(existsSync(join(velto.backupDir, "onboarding_done"))).toBe(true);
});

test("two ComfyUI installs under HOME are listed with their sources; picking the second stores it", async ({ velto, page }, info) => {
  const home = join(velto.root, "home");
  for (const folder of [join(home, "ComfyUI"), join(home, "Desktop", "ComfyUI")]) {
    mkdirSync(join(folder, "comfy"), { recursive: true });
    writeFileSync(join(folder, "main.py"), "");
  }
  await velto.start();
  await page.goto(velto.address);
  const root = page.locator("#kh-onboarding");
  await root.getByRole("button", { name: "Get Started" }).click();
  await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
  await root.getByRole("button", { name: "Skip for now" }).click();
  await expect(root).toContainText("Multiple ComfyUI installs detected", { timeout: 15_000 });
  await expect(root).toContainText("found via home");
  await expect(root).toContainText("found via Desktop");
  await expect(root.getByText("needs setup")).toHaveCount(2);
  await shot(page, info, "comfyui-several");
  await root.getByRole("button", { name: /Desktop\/ComfyUI/ }).click();
  await expect(root).not.toContainText("Multiple ComfyUI installs detected");
  await expect(root).toContainText("Found a previous ComfyUI install at");
  await shot(page, info, "comfyui-incomplete");
  await expect.poll(async () => JSON.stringify(await invoke(page, "comfyui_status"))).toContain(join(home, "Desktop", "ComfyUI"));
});

// getSystemVRAM keeps its figure for the page, so each figure gets its own page.
for (const [gb, recommended, other] of [
  [6, "qwen2.5-7b", "qwen3.5-9b"],
  [8, "qwen3.5-9b", "qwen2.5-7b"],
  [4, "qwen2.5-7b", "qwen3.5-9b"],
] as const) {
  test(`a ComfyUI answering on the configured port counts as found and complete; its ${gb} GB card recommends ${recommended}`, async ({ velto, page }, info) => {
    const comfy = await startStandin("comfyui/api_server.py");
    try {
      await fetch(`${comfy.url}/__state`, {
        method: "POST",
        body: JSON.stringify({
          devices: [{ name: "cuda:0 Stand-in", type: "cuda", vram_total: gb * 2 ** 30, vram_free: gb * 2 ** 30 }],
          folder_paths: { checkpoints: [["/comfy/models/checkpoints"], [".safetensors"]] },
        }),
      });
      await velto.start();
      await page.goto(velto.address);
      await invoke(page, "set_comfyui_port", { port: comfy.port });
      await page.reload();
      const root = page.locator("#kh-onboarding");
      await root.getByRole("button", { name: "Get Started" }).click();
      await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
      await root.getByRole("button", { name: "Skip for now" }).click();
      await expect(root).toContainText("ComfyUI detected", { timeout: 15_000 });
      await expect(root).toContainText("ComfyUI is ready");
      await shot(page, info, "comfyui-detected");
      await root.getByRole("button", { name: "Continue", exact: true }).click();
      await expect(root).toContainText("Pick a starter model");
      await expect(root.locator(`[data-kh-starter="${recommended}"]`)).toContainText("Recommended");
      await expect(root.locator(`[data-kh-starter="${other}"]`)).not.toContainText("Recommended");
      await expect(root.locator('[data-kh-starter="qwen3.5-9b"]')).toContainText("Agent-ready");
      await shot(page, info, `models-recommended-${gb}gb`);
    } finally {
      await comfy.stop();
    }
  });
}

test("Install ComfyUI checks Python, then shows the ComfyUI job's failure; Skip for now still goes on", async ({ velto, page }) => {
  await velto.start();
  await page.goto(velto.address);
  const root = page.locator("#kh-onboarding");
  await root.getByRole("button", { name: "Get Started" }).click();
  await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
  await root.getByRole("button", { name: "Skip for now" }).click();
  await root.getByRole("button", { name: "Install ComfyUI (Recommended)" }).click({ timeout: 15_000 });
  await expect(root.getByRole("alert").first()).toBeVisible({ timeout: 30_000 });
  await expect(root.getByRole("button", { name: "Skip for now" })).toBeVisible();
});

test.describe("LM Studio", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("installed with its server down: only the start button, and the job ends with the server on :1234", async ({ velto }, info) => {
    await withNamespace(async (net) => {
      const bin = join(velto.root, "home", ".lmstudio", "bin");
      mkdirSync(bin, { recursive: true });
      symlinkSync(join(STANDINS_DIR, "lms", "lms"), join(bin, "lms"));
      const serverPids = join(velto.root, "lms-server.pids");
      await velto.start({
        wrap: net.enter,
        env: { LMS_STANDIN_SERVER_PID_FILE: serverPids, STANDIN_OWNER_PID: String(process.pid) },
      });
      const { browser, page } = await namespacedPage(net);
      try {
        await page.goto(velto.address);
        const root = page.locator("#kh-onboarding");
        await root.getByRole("button", { name: "Get Started" }).click();
        await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
        await root.getByRole("button", { name: "Use another engine (Ollama, LM Studio…)" }).click();
        await expect(root).toContainText("LM Studio detected");
        await expect(root).toContainText("but its server isn't currently running.");
        await expect(root.getByRole("button", { name: "Install Ollama" })).toHaveCount(0);
        await expect(root.getByRole("button", { name: "Or install LM Studio (GUI app, ~570 MB)" })).toHaveCount(0);
        await shot(page, info, "engine-lmstudio-detected");
        await root.getByRole("button", { name: "Start LM Studio server" }).click();
        await expect(root).toContainText("LM Studio is ready (server on :1234)", { timeout: 30_000 });
        await shot(page, info, "engine-lmstudio-ready");
        await expect
          .poll(async () => (await storedProviders(page))?.providers.openai)
          .toMatchObject({ enabled: true, name: "LM Studio", baseUrl: "http://localhost:1234/v1", managed: false });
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
      }
    });
  });
});

test.describe("Install Ollama", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");
  const DOWNLOADS_PORT = 18_080;

  // The stand-in packages, served slowly enough to watch, and a sources table
  // pinning the Ollama archive by `digest` (its real one when not given).
  function packagesAndSources(root: string, digest?: string): string {
    const packages = join(root, "packages");
    const facts = JSON.parse(execFileSync("/usr/bin/python3", [join(STANDINS_DIR, "downloads", "make_packages.py"), packages], { encoding: "utf8" }));
    const archive = facts["ollama-linux-amd64.tgz"];
    const sources = join(root, "sources.json");
    writeFileSync(
      sources,
      JSON.stringify({
        ollama: { url: `http://127.0.0.1:${DOWNLOADS_PORT}/file/ollama-linux-amd64.tgz?pace_ms=120`, sha256: digest ?? archive.sha256, size: archive.size },
      }),
    );
    return packages;
  }

  for (const [name, digest] of [["the pinned package", undefined], ["a wrong pinned digest", "0".repeat(64)]] as const) {
    test(`with ${name}`, async ({ velto }, info) => {
      await withNamespace(async (net) => {
        const packages = packagesAndSources(velto.root, digest);
        await net.standin("downloads/server.py", DOWNLOADS_PORT, ["--root", packages]);
        await velto.start({ wrap: net.enter, env: { KH_INSTALL_SOURCES: join(velto.root, "sources.json") } });
        const { browser, page } = await namespacedPage(net);
        try {
          await page.goto(velto.address);
          const root = page.locator("#kh-onboarding");
          await root.getByRole("button", { name: "Get Started" }).click();
          await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
          await root.getByRole("button", { name: "Use another engine (Ollama, LM Studio…)" }).click();
          await root.getByRole("button", { name: "Install Ollama" }).click();
          await expect(root).toContainText("Downloading Ollama...");
          await expect(root.locator("[data-kh-job-card] [role=progressbar]")).toBeVisible();
          await expect(root.locator("[data-kh-job-card]")).toContainText(" / 1.1 MB");
          await shot(page, info, "engine-job-running");
          if (digest) {
            const error = root.getByRole("alert");
            await expect(error).toContainText("Installing Ollama did not finish.\n\nLast output from the installer:\n", { timeout: 30_000 });
            await shot(page, info, "engine-job-failed");
            await expect(root.getByRole("button", { name: "Skip for now" })).toBeVisible();
          } else {
            await expect(root).toContainText("Ollama is ready!", { timeout: 30_000 });
            await expect(root.getByRole("button", { name: "Continue", exact: true }).last()).toBeVisible();
          }
        } finally {
          await browser.close();
        }
      });
    });
  }
});

test.describe("a page without the shell", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  // In a network of its own, so no other spec's stand-in on a preset port
  // changes what the engine step finds.
  test("the embedding install asks for the desktop app", async ({ velto }, info) => {
    await withNamespace(async (net) => {
      await velto.start({ wrap: net.enter });
      const { browser, page } = await namespacedPage(net);
      try {
        await page.goto(`${velto.origin}/?shell=off`);
        const root = page.locator("#kh-onboarding");
        await root.getByRole("button", { name: "Get Started" }).click();
        await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
        for (const step of ["Step 1 of 4", "Step 2 of 4", "Step 3 of 4"]) {
          await expect(root).toContainText(step);
          await root.getByRole("button", { name: "Skip for now" }).click({ timeout: 15_000 });
        }
        await expect(root).toContainText("84 MB · bundled engine, runs on any CPU");
        await root.getByRole("button", { name: "Install nomic-embed-text (84 MB)" }).click();
        await expect(root.getByRole("alert")).toHaveText("Embedding install requires the desktop app. Running in a browser preview.");
        await shot(page, info, "documents-browser-preview");
        await root.getByRole("button", { name: "Skip for now" }).click();
        await expect(root).toContainText("You're all set!");
      } finally {
        await browser.close();
      }
    });
  });
});

test.describe("Ollama as the engine", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("the document step pulls nomic-embed-text from Ollama", async ({ velto }, info) => {
    await withNamespace(async (net) => {
      const script = join(velto.root, "ollama-script.json");
      const pieces = [{ status: "pulling manifest" }, { status: "downloading", total: 274, completed: 137 }, { status: "success" }];
      writeFileSync(script, JSON.stringify({ pull: { status: 200, pieces: pieces.map((piece) => JSON.stringify(piece) + "\n"), gap_ms: 200 } }));
      process.env.OLLAMA_STANDIN_SCRIPT = script;
      try {
        await net.standin("ollama/server.py", 11434);
      } finally {
        delete process.env.OLLAMA_STANDIN_SCRIPT;
      }
      await velto.start({ wrap: net.enter });
      const { browser, page } = await namespacedPage(net);
      try {
        await page.goto(velto.address);
        await invoke(page, "set_ollama_host", { host: "http://localhost:11434" });
        await page.reload();
        const root = page.locator("#kh-onboarding");
        await root.getByRole("button", { name: "Get Started" }).click();
        await expect(root).toContainText("Ready to chat", { timeout: 15_000 });
        await root.getByRole("button", { name: "Use another engine (Ollama, LM Studio…)" }).click();
        await expect(root).toContainText("Ollama is running. Select it to connect.");
        await root.getByRole("button", { name: /^Ollama/ }).click();
        await root.getByRole("button", { name: "Use this engine" }).click();
        await expect(root).toContainText("Step 2 of 4");
        await root.getByRole("button", { name: "Skip for now" }).click({ timeout: 15_000 });
        await expect(root).toContainText("Pick a starter model");
        await root.getByRole("button", { name: "Skip for now" }).click();
        await expect(root).toContainText("274 MB · runs on any CPU");
        await shot(page, info, "documents-before");
        await root.getByRole("button", { name: "Install nomic-embed-text (274 MB)" }).click();
        await expect(root).toContainText("Installed. Document Chat is ready.", { timeout: 30_000 });
        await expect(root.getByRole("button", { name: "Continue" })).toBeVisible();
        await shot(page, info, "documents-after");
      } finally {
        await browser.close();
      }
    });
  });
});

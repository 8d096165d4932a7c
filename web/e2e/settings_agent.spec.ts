// The Agent tab's agent sections in the real browser host: plug-ins from the
// catalogue and the MCP stand-in package started through npx, the screen
// model's tag against the ComfyUI stand-in's card, and the workflow editor,
// coding-agent and search sections.
import type { Page, TestInfo } from "@playwright/test";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin } from "../src/testing/standin";
import { AGENT_MODEL, OllamaStandin, openAsReturningUser } from "./agent_helpers";
import { expect, invoke, test } from "./fixtures";
import { openSection, openSettings, profileScript, storedSettings } from "./settings_helpers";

const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..");

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

async function openAgentTab(page: Page, address: string): Promise<void> {
  await page.addInitScript(profileScript());
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  await openSettings(page, "Agent");
}

test("a catalogue entry leaves the offers once saved and returns after removal", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openAgentTab(page, velto.address);
  const body = await openSection(page, "Plugins");
  const time = body.locator('[data-catalogue-entry="time"]');
  await time.getByRole("button", { name: "Add Time and time zones" }).click();
  await expect(body.getByLabel("Command (only npx or uvx)")).toHaveValue("uvx");
  await body.getByRole("button", { name: "Add Server" }).click();
  await expect(time).toHaveCount(0);
  const row = body.locator("[data-mcp-server]");
  await expect(row).toContainText("uvx mcp-server-time");
  await row.getByRole("button", { name: "Remove server" }).click();
  await expect(row).toHaveCount(0);
  await expect(time).toBeVisible();
});

test("the MCP stand-in connects through npx with its tools; an edit while connected disconnects it first", async ({ velto, page }, info) => {
  test.setTimeout(120_000);
  await velto.start({ onboardingDone: true });
  await openAgentTab(page, velto.address);
  const body = await openSection(page, "Plugins");
  await body.getByRole("button", { name: "Add MCP Server" }).click();
  await body.getByLabel("Server name").fill("Stand-in tools");
  await body.getByLabel("Command (only npx or uvx)").fill("npx");
  await body.getByLabel("Args (e.g. -y @modelcontextprotocol/server-filesystem /path)").fill("velto-mcp-standin plain");
  // npx finds the stand-in package installed in web/.
  await body.getByLabel("Working folder (optional — e.g. a GameMaker project's folder)").fill(WEB_DIR);
  await body.getByRole("button", { name: "Add Server" }).click();

  const row = body.locator("[data-mcp-server]");
  await row.getByRole("button", { name: "Connect" }).click();
  await expect(row.locator("[data-connected=true]")).toBeVisible({ timeout: 60_000 });
  await expect(row).toContainText(/\d+ tools/);
  await expect(row.locator("[data-server-tools]")).toContainText("echo");
  const registered = await page.evaluate(() => JSON.parse(localStorage.getItem("velto-ai-mcp-servers") ?? "{}").state?.servers?.[0]);
  expect(registered).toMatchObject({ name: "Stand-in tools", command: "npx", args: ["velto-mcp-standin", "plain"], cwd: WEB_DIR, enabled: true });
  await body.getByText("Plugins: pick one to add").scrollIntoViewIfNeeded();
  await shot(page, info, "plugins-catalogue-connected");

  await row.getByRole("button", { name: "Edit server" }).click();
  await body.getByLabel("Server name").fill("Stand-in renamed");
  await body.getByRole("button", { name: "Save Changes" }).click();
  await expect(row).toContainText("Stand-in renamed");
  await expect(row.locator("[data-connected=false]")).toBeVisible();
  await expect(row.getByRole("button", { name: "Connect" })).toBeEnabled();
  await expect(row.locator("[data-server-tools]")).toHaveCount(0);
});

// getSystemVRAM keeps its figure for the page, so each figure gets its own page.
for (const [gb, tagged] of [
  [8, true],
  [24, false],
] as const) {
  test(`a local screen model ${tagged ? "carries" : "does not carry"} "16 GB+" with a ${gb} GB card`, async ({ velto, page }, info) => {
    test.setTimeout(120_000);
    const comfy = await startStandin("comfyui/api_server.py");
    const ollama = new OllamaStandin();
    try {
      await fetch(`${comfy.url}/__state`, {
        method: "POST",
        body: JSON.stringify({ devices: [{ name: "cuda:0 Stand-in", type: "cuda", vram_total: gb * 2 ** 30, vram_free: gb * 2 ** 30 }] }),
      });
      await ollama.start({
        tags: {
          models: [
            { name: AGENT_MODEL, model: AGENT_MODEL, size: 4096, digest: "d1", details: { parameter_size: "8B" } },
            { name: "gemma3:12b", model: "gemma3:12b", size: 4096, digest: "d2", details: { parameter_size: "12B" } },
          ],
        },
      });
      await velto.start({ onboardingDone: true });
      await page.goto(velto.address);
      await invoke(page, "set_comfyui_port", { port: comfy.port });
      await openAsReturningUser(page, velto, {
        conversations: [{ id: "c1", title: "Screen" }],
        ollamaUrl: ollama.server.url,
        stores: { "chat-models": { state: { activeModel: AGENT_MODEL }, version: 0 } },
      });
      await openSettings(page, "Agent");
      const body = await openSection(page, "Agent Permissions");
      const option = body.locator('select[aria-label="Model that looks at the screen"] option[value="gemma3:12b"]');
      await expect(option).toHaveCount(1, { timeout: 30_000 });
      await expect(body.locator('optgroup[label="On this computer"] option[value="gemma3:12b"]')).toHaveCount(1);
      if (tagged) await expect(option).toHaveText("gemma3:12b · 16 GB+");
      else await expect(option).toHaveText("gemma3:12b");
      await expect(option).toHaveAttribute("title", tagged ? /^On your 8 GB card/ : /^Your 24 GB card holds it/);

      await body.getByLabel("Model that looks at the screen").selectOption("gemma3:12b");
      await expect(body.locator("[data-screen-hint]")).toContainText(tagged ? "On your 8 GB card" : "Your 24 GB card");
      expect(await page.evaluate(() => JSON.parse(localStorage.getItem("velto-ai-computer") ?? "{}").state?.executorModel)).toBe("gemma3:12b");
      if (tagged) {
        await body.getByRole("switch", { name: "Computer control" }).click();
        await body.locator('[data-permission-row="desktop"]').scrollIntoViewIfNeeded();
        await shot(page, info, "agent-permissions-computer-control");
        // Blocking the desktop category switches computer control off.
        await body.locator('[data-permission-row="desktop"]').getByRole("button", { name: "Blocked" }).click();
        await expect(body.getByRole("switch", { name: "Computer control" })).toHaveAttribute("aria-checked", "false");
      }
    } finally {
      await ollama.stop();
      await comfy.stop();
    }
  });
}

test("the workflow editor, the coding agent and the search provider", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true });
  await openAgentTab(page, velto.address);

  const workflows = await openSection(page, "Agent Workflows");
  await workflows.getByRole("button", { name: "Create Workflow" }).click();
  await workflows.getByLabel("Workflow name").fill("Morning digest");
  await workflows.getByRole("button", { name: "+ User Input" }).click();
  await workflows.getByLabel("Prompt shown to user").fill("Which topic?");
  await workflows.getByRole("button", { name: "+ Tool" }).click();
  await workflows.getByLabel("Tool").selectOption("web_search");
  await workflows.getByLabel("Argument templates").fill('{"query": "{{user_input}}"}');
  await workflows.getByRole("button", { name: "+ Save to Memory" }).click();
  await shot(page, info, "workflow-editor");
  await workflows.getByRole("button", { name: "Save", exact: true }).click();
  await expect(workflows).toContainText("Morning digest");
  await expect(workflows).toContainText("3 steps");

  const subAgents = await openSection(page, "Sub-agents");
  const steps = subAgents.getByLabel("Sub-agent steps");
  await steps.fill("12.9");
  await steps.press("Enter");
  await expect.poll(async () => (await storedSettings(page)).subAgentMaxIterations).toBe(12);

  const coding = await openSection(page, "Coding Agent");
  await expect(coding.getByLabel("Architect model", { exact: true })).toBeDisabled();
  await coding.getByRole("switch", { name: "Architect / Editor split" }).click();
  await coding.getByLabel("Architect model", { exact: true }).fill("ollama::qwen-coder:32b");
  await coding.getByRole("switch", { name: "Repo-Map injection" }).click();
  await expect.poll(async () => (await storedSettings(page)).codexArchitectModel).toBe("ollama::qwen-coder:32b");

  const search = await openSection(page, "Search Provider");
  await search.getByRole("button", { name: "Tavily", exact: true }).click();
  await search.getByLabel("User-Agent").fill("Bot\u00e9");
  await expect(search.getByRole("alert")).toHaveText("Only plain letters, digits, spaces and punctuation work here, so the default is sent instead.");
  await expect.poll(async () => (await storedSettings(page)).searchProvider).toBe("tavily");
  await coding.scrollIntoViewIfNeeded();
  await shot(page, info, "coding-agent-and-search");
});

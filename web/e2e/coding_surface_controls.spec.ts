// The coding surface's own controls in the real browser host: the Git check
// with "Install Git" (on Linux the apt command to copy) and "Re-check after
// installing Git" against a git on PATH that first fails and then answers,
// "Review", "New", and the resizable panel with its collapsible explorer.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pickedWorkspaceRoot, ScriptedOpenai } from "./agent_helpers";
import { expect, openaiServerSetupScript, test } from "./fixtures";
import { storedSettings } from "./settings_helpers";

const MODEL = "qwen3";
const ROUTE = "/v1/chat/completions";
const chunk = (delta: Record<string, unknown>, finish: string | null = null) =>
  `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
const reply = (content: string) => ({ type: "text/event-stream", pieces: [chunk({ role: "assistant", content }), chunk({}, "stop"), "data: [DONE]\n\n"], then: "end" });

test.describe("coding surface controls", () => {
  test.describe.configure({ timeout: 120_000 });
  let folder: string;
  let server: ScriptedOpenai | undefined;

  test.beforeEach(() => {
    folder = mkdtempSync(join(tmpdir(), "velto-coding-controls-"));
    writeFileSync(join(folder, "README.md"), "# Demo\n");
  });

  test.afterEach(async () => {
    await server?.stop();
    server = undefined;
    rmSync(folder, { recursive: true, force: true });
  });

  test("Install Git shows the apt command, Re-check finds git once it answers, and Review, New and the explorer layout work", async ({ velto, page }, testInfo) => {
    server = new ScriptedOpenai();
    await server.start({
      code: {
        "/v1/models": { steps: [{ json: { object: "list", data: [{ id: MODEL, object: "model" }] } }] },
        [ROUTE]: { steps: [reply("Hi from the coding agent.")] },
      },
    });
    // A git first on the program's PATH that does not answer.
    mkdirSync(velto.fakesDir, { recursive: true });
    const fakeGit = join(velto.fakesDir, "git");
    writeFileSync(fakeGit, "#!/bin/sh\nexit 127\n", { mode: 0o755 });
    pickedWorkspaceRoot(velto, folder);
    await velto.start({ onboardingDone: true });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: velto.origin });

    await page.addInitScript(openaiServerSetupScript(server.baseUrl("code"), { entryId: "standin", name: "Standin Server" }));
    await page.addInitScript((seeded: string) => {
      if (localStorage.getItem("e2e-codex-seeded")) return;
      localStorage.setItem("e2e-codex-seeded", "1");
      localStorage.setItem("velto-ai-codex", seeded);
    }, JSON.stringify({ state: { workingDirectory: folder, modeByConversation: {}, lastPickedMode: "ask" }, version: 0 }));
    await page.goto(velto.address);
    await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
    await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
    await page.getByRole("option", { name: new RegExp(MODEL) }).first().click({ timeout: 20_000 });
    await page.getByRole("tab", { name: "Code" }).click();
    await page.getByRole("button", { name: "New Chat" }).click();
    const surface = page.getByTestId("coding-surface");
    await expect(surface).toBeVisible();
    await expect(page.getByTestId("working-folder")).toHaveText(folder);

    // Git: missing, how to install it here, still missing, then found.
    const git = page.getByTestId("git-check");
    await expect(git).toContainText("Git isn't installed. The coding agent needs it for diffs, commits and history.");
    await git.getByRole("button", { name: "Install Git" }).click();
    const how = page.getByTestId("git-install-how");
    await expect(how.locator("code")).toHaveText("sudo apt install git");
    await how.getByRole("button", { name: "Copy" }).click();
    await expect(how.getByRole("button", { name: "Copied" })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("sudo apt install git");
    await page.screenshot({ path: testInfo.outputPath("coding-install-git.png") });
    await git.getByRole("button", { name: "Re-check after installing Git" }).click();
    await expect(git.getByRole("status")).toHaveText("Git still does not answer. Install it, then check again.");
    rmSync(fakeGit);
    symlinkSync(execFileSync("sh", ["-c", "command -v git"], { encoding: "utf8" }).trim(), fakeGit);
    await git.getByRole("button", { name: "Re-check after installing Git" }).click();
    await expect(git).toHaveCount(0);

    // Review switches the coding agent to read-only and says so.
    const review = surface.getByRole("button", { name: "Review", exact: true });
    await review.click();
    await expect(review).toHaveAttribute("aria-pressed", "true");
    await expect(page.getByTestId("review-mode-note")).toHaveText(
      "Code-Review Mode is active. The coding agent will inspect the codebase but won't write files or run commands. Disable in Settings → Coding Agent.",
    );
    await expect.poll(async () => (await storedSettings(page)).codexReviewMode).toBe(true);
    await review.click();
    await expect(page.getByTestId("review-mode-note")).toHaveCount(0);

    // The explorer collapses and comes back; the panel resizes by key and by drag.
    const readme = surface.getByRole("button", { name: "README.md" });
    await expect(readme).toBeVisible();
    await surface.getByRole("button", { name: "Hide the file explorer" }).click();
    await expect(readme).toHaveCount(0);
    await surface.getByRole("button", { name: "Show the file explorer" }).click();
    await expect(readme).toBeVisible();
    // The handle reports the width in CSS pixels; the page may be zoomed, so
    // the drag's screen pixels are turned into CSS pixels by the panel's scale.
    const handle = page.getByRole("separator", { name: "Resize the coding panel" });
    const cssWidth = async () => Number(await handle.getAttribute("aria-valuenow"));
    const screenWidth = async () => (await surface.boundingBox())!.width;
    const before = await cssWidth();
    expect(before).toBe(320);
    await handle.focus();
    await handle.press("ArrowRight");
    await handle.press("ArrowRight");
    await expect.poll(cssWidth).toBe(before + 32);
    const scale = (await screenWidth()) / (before + 32);
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 100, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const dragged = before + 32 - 100 / scale;
    await expect.poll(async () => Math.abs((await cssWidth()) - dragged)).toBeLessThanOrEqual(1);
    expect(Math.abs((await screenWidth()) - (await cssWidth()) * scale)).toBeLessThanOrEqual(1);

    // New: a fresh coding session on the same folder.
    const box2 = page.getByTestId("composer").locator("textarea");
    await box2.fill("hello");
    await box2.press("Enter");
    await expect(page.getByText("Hi from the coding agent.")).toBeVisible({ timeout: 30_000 });
    await surface.getByRole("button", { name: "New", exact: true }).click();
    await expect(page.getByText("Hi from the coding agent.")).toHaveCount(0);
    await expect(page.locator('[data-testid="message"]')).toHaveCount(0);
    await expect(page.getByTestId("working-folder")).toHaveText(folder);
    await expect(surface.getByRole("button", { name: "README.md" })).toBeVisible();
  });
});

// The coding agent through the real browser host on a temporary git
// repository: the stand-in OpenAI-compatible server scripts the model, the
// working folder is a picked workspace root (listed in the backend's
// "workspace-roots.json"), and the coding store remembers it, as a returning
// user would have it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, openaiServerSetupScript, test, type VeltoHost } from "./fixtures";

const MODEL = "qwen3";
const ROUTE = "/v1/chat/completions";
const RULES_LIMIT = 10240;
const PLAN_APPROVED =
  "The plan above is approved. Execute it now, step by step, exactly as written. Keep the todo list current as you go. If a step turns out to be wrong or impossible, stop at that step and say why instead of improvising a different change. Run the verification commands from the plan at the end and report the result.";

const chunk = (delta: Record<string, unknown>, finish: string | null = null) =>
  `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
const toolCall = (name: string, args: unknown, id: string) => ({
  type: "text/event-stream",
  pieces: [chunk({ tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] }), chunk({}, "tool_calls"), "data: [DONE]\n\n"],
  then: "end",
});
const reply = (content: string) => ({ type: "text/event-stream", pieces: [chunk({ role: "assistant", content }), chunk({}, "stop"), "data: [DONE]\n\n"], then: "end" });

type Body = { messages: { role: string; content: string }[]; tools?: { function: { name: string } }[] };

interface Server {
  standin: Standin;
  baseUrl: string;
  bodies(): Promise<Body[]>;
  stop(): Promise<void>;
}

async function scriptedServer(steps: unknown[]): Promise<Server> {
  const dir = mkdtempSync(join(tmpdir(), "velto-codex-e2e-"));
  const file = join(dir, "script.json");
  writeFileSync(
    file,
    JSON.stringify({
      code: {
        "/v1/models": { steps: [{ json: { object: "list", data: [{ id: MODEL, object: "model" }] } }] },
        [ROUTE]: { steps },
      },
    }),
  );
  const standin = await startStandin("openai/server.py", { env: { CHAT_STANDIN_SCRIPT: file } });
  return {
    standin,
    baseUrl: `${standin.url}/s/code/v1`,
    bodies: async () => {
      const list = (await (await fetch(`${standin.url}/__requests`)).json()) as { event: string; route: string; body: Body }[];
      return list.filter((entry) => entry.event === "request" && entry.route === ROUTE).map((entry) => entry.body);
    },
    stop: async () => {
      await standin.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A git repository with one commit and a 12,000-character ".khrules". */
function makeRepository(): string {
  const folder = mkdtempSync(join(tmpdir(), "velto-codex-repo-"));
  writeFileSync(join(folder, "README.md"), "# Demo\n");
  writeFileSync(join(folder, ".khrules"), "r".repeat(12_000));
  const git = (...args: string[]) => execFileSync("git", args, { cwd: folder, env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@e", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@e" } });
  git("init", "-q", "-b", "main");
  git("add", "README.md");
  git("commit", "-q", "-m", "first");
  return folder;
}

// The folder is a workspace root the backend accepts, as one picked with pick_folder {asWorkspace: true}.
function listAsWorkspaceRoot(velto: VeltoHost, folder: string): void {
  const dataFolder = join(velto.root, "data", "velto-ai");
  mkdirSync(dataFolder, { recursive: true });
  writeFileSync(join(dataFolder, "workspace-roots.json"), JSON.stringify([folder], null, 2));
}

async function openCodingConversation(page: Page, velto: VeltoHost, server: Server, folder: string, settings: Record<string, unknown>): Promise<void> {
  await page.addInitScript(openaiServerSetupScript(server.baseUrl, { entryId: "standin", name: "Standin Server" }));
  const seeded = {
    "chat-settings": { state: { settings: { onboardingDone: true, ...settings } }, version: 23 },
    "velto-ai-codex": { state: { workingDirectory: folder, modeByConversation: {}, lastPickedMode: "ask" }, version: 0 },
  };
  await page.addInitScript((values: Record<string, unknown>) => {
    if (localStorage.getItem("e2e-codex-seeded")) return;
    localStorage.setItem("e2e-codex-seeded", "1");
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, JSON.stringify(value));
  }, seeded);
  await page.goto(velto.address);
  await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
  await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
  await page.getByRole("option", { name: new RegExp(MODEL) }).first().click({ timeout: 20_000 });
  await page.getByRole("tab", { name: "Code" }).click();
  await page.getByRole("button", { name: "New Chat" }).click();
  await expect(page.getByTestId("coding-surface")).toBeVisible();
  await expect(page.getByTestId("working-folder")).toHaveText(folder);
  await expect(page.getByTestId("coding-surface").getByRole("button", { name: "README.md" })).toBeVisible();
}

async function send(page: Page, text: string): Promise<void> {
  const box = page.getByTestId("composer").locator("textarea");
  await box.fill(text);
  await box.press("Enter");
}

const lastAnswer = (page: Page) => page.locator('[data-testid="message"][data-role="assistant"] [data-testid="message-text"]').last();

test.describe("coding agent on a temporary git repository", () => {
  test.describe.configure({ timeout: 90_000 });
  let folder: string;
  let server: Server | null = null;

  test.beforeEach(() => {
    folder = makeRepository();
  });

  test.afterEach(async () => {
    await server?.stop();
    server = null;
    rmSync(folder, { recursive: true, force: true });
  });

  test("ask mode confirms git status, stages a write until applied, and plan mode ends in the approval bar", async ({ velto, page }, testInfo) => {
    server = await scriptedServer([
      toolCall("shell_execute", { command: "git status" }, "c1"),
      toolCall("file_write", { path: "staged.txt", content: "staged hello\n" }, "c2"),
      reply("Ask turn done."),
      reply("## Plan\n1. Add a usage line to README.md\n## Verification\ncat README.md\n## Risks\nNone"),
      reply("Executed the plan."),
    ]);
    listAsWorkspaceRoot(velto, folder);
    await velto.start({ onboardingDone: true });
    await openCodingConversation(page, velto, server, folder, {});

    const mode = page.getByTestId("codex-mode");
    await expect(mode.locator("option")).toHaveText([
      "Ask permissions — Confirm commands, review edits before they land",
      "Bypass permissions — Run without asking. Commands and edits land as they come",
      "Plan mode — Read only. Writes a plan, then waits for approval",
    ]);
    await expect(mode).toHaveValue("ask");

    await send(page, "check the repository and write staged.txt");
    const card = page.getByTestId("codex-confirm-card");
    await expect(card).toBeVisible({ timeout: 20_000 });
    await expect(card).toContainText("shell_execute");
    await expect(card).toContainText("needs your ok");
    await expect(page.getByTestId("codex-confirm-command")).toHaveText("git status");
    await expect(card.getByRole("button", { name: "Run" })).toBeFocused();
    await page.screenshot({ path: testInfo.outputPath("coding-surface-confirmation.png") });
    await card.getByRole("button", { name: "Run" }).click();

    await expect(lastAnswer(page)).toHaveText("Ask turn done.", { timeout: 20_000 });
    const [first, second] = await server.bodies();
    const system = first.messages[0].content;
    expect(system).toContain(`${"r".repeat(RULES_LIMIT)}\n[truncated to ${RULES_LIMIT} bytes — split the file if you need more]`);
    expect(system).not.toContain("r".repeat(RULES_LIMIT + 1));
    // git status ran in the working folder: the repository's own branch came back.
    expect(second.messages.find((message) => message.role === "tool")?.content).toContain("On branch main");
    expect(existsSync(join(folder, "staged.txt"))).toBe(false);
    const staged = page.getByTestId("staged-changes");
    await expect(staged).toContainText("staged.txt");
    await staged.getByRole("button", { name: "Apply all" }).click();
    await expect(staged).toBeHidden();
    expect(readFileSync(join(folder, "staged.txt"), "utf8")).toBe("staged hello\n");

    await mode.selectOption("plan");
    await send(page, "plan a README usage line");
    const bar = page.getByTestId("plan-approval-bar");
    await expect(bar).toBeVisible({ timeout: 20_000 });
    const planRequest = (await server.bodies())[3];
    expect(planRequest.messages[0].content).toContain("## Risks");
    expect(planRequest.tools?.map((tool) => tool.function.name)).not.toContain("file_write");
    await page.screenshot({ path: testInfo.outputPath("coding-surface-plan-bar.png") });

    await bar.getByRole("button", { name: "Approve plan" }).click();
    await expect(lastAnswer(page)).toHaveText("Executed the plan.", { timeout: 20_000 });
    const approval = (await server.bodies())[4];
    expect(approval.messages.at(-1)?.content).toBe(PLAN_APPROVED);
    expect(approval.messages[0].content).not.toContain("## Risks");
    await expect(mode).toHaveValue("ask");
    await expect(bar).toBeHidden();
  });

  test("with auto-apply on, a write staged in ask mode is on disk after the turn", async ({ velto, page }) => {
    server = await scriptedServer([toolCall("file_write", { path: "auto.txt", content: "landed\n" }, "c1"), reply("Wrote it.")]);
    listAsWorkspaceRoot(velto, folder);
    await velto.start({ onboardingDone: true });
    await openCodingConversation(page, velto, server, folder, { codexAutoApply: true });
    await send(page, "write auto.txt");
    await expect(lastAnswer(page)).toHaveText("Wrote it.", { timeout: 20_000 });
    await expect.poll(() => existsSync(join(folder, "auto.txt")), { timeout: 5_000 }).toBe(true);
    expect(readFileSync(join(folder, "auto.txt"), "utf8")).toBe("landed\n");
    await expect(page.getByTestId("staged-changes")).toBeHidden();
  });

  test("review mode answers /fix itself and the stand-in records no request", async ({ velto, page }) => {
    server = await scriptedServer([reply("should not be asked")]);
    listAsWorkspaceRoot(velto, folder);
    await velto.start({ onboardingDone: true });
    await openCodingConversation(page, velto, server, folder, { codexReviewMode: true });
    await send(page, "/fix the failing test");
    await expect(lastAnswer(page)).toHaveText(
      "Review Mode is on, so I cannot write files or run commands, and /fix needs both. Turn Review Mode off in Settings, or use a read-only command such as /review, /plan, /diff or /explain.",
      { timeout: 20_000 },
    );
    expect(await server.bodies()).toEqual([]);
  });
});

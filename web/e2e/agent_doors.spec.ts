// The agent's doors in the real browser host with the Ollama stand-in: the
// Agent switch and the Sandbox or folder button beside it, which opens the
// workspace dialog the refusal note points to; memory extraction on every
// third turn; and a Veltite's chat keeping its own system prompt while
// personas are off.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import type { Page } from "@playwright/test";
import { lastAnswerText, ollamaText, ollamaToolCall, startAgentChat, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";
import { openSection, openSettings } from "./settings_helpers";

const REFUSAL_NOTE =
  'The agent can only work with files in this chat\'s folder. To let it use another place, click the Sandbox or folder button next to Agent, choose "Pick a folder…" and select that folder, then ask again.';

const agentControls = (page: Page) => page.getByTestId("agent-controls");

test.describe("agent doors", () => {
  test.describe.configure({ timeout: 120_000 });
  let run: AgentChat | undefined;
  let scratch: string | undefined;

  test.afterEach(async () => {
    await run?.finish();
    run = undefined;
    if (scratch) rmSync(scratch, { recursive: true, force: true });
    scratch = undefined;
  });

  test("a refused folder sends the user to the Sandbox button beside Agent, and the folder picked there is where the agent works", async ({ velto, page }, testInfo) => {
    scratch = mkdtempSync(join(tmpdir(), "velto-agent-doors-"));
    const project = join(scratch, "holiday-plans");
    const answers = join(scratch, "dialog-answers.jsonl");
    // The folder the user picks in the dialog (the browser host's dialogs answer from this file).
    writeFileSync(answers, `${JSON.stringify(project)}\n`);
    mkdirSync(project);
    writeFileSync(join(project, "itinerary.md"), "# Day 1\n");

    run = await startAgentChat(
      page,
      velto,
      {
        chat: {
          replies: [
            ollamaToolCall("file_list", { path: project }),
            ollamaText("I cannot reach that folder from here."),
            ollamaToolCall("file_list", { path: project }),
            ollamaText("The folder holds itinerary.md."),
          ],
        },
      },
      { agent: false, env: { KH_DIALOG_ANSWERS: answers } },
    );

    // The switch turns Agent on; the button beside it says where it works.
    const agent = agentControls(page).getByRole("button", { name: "Agent", exact: true });
    await expect(agent).toHaveAttribute("aria-pressed", "false");
    await expect(page.getByTestId("agent-workspace-button")).toHaveCount(0);
    await agent.click();
    await expect(agent).toHaveAttribute("aria-pressed", "true");
    const workspaceButton = page.getByTestId("agent-workspace-button");
    await expect(workspaceButton).toHaveText("Sandbox");

    // In the sandbox the folder is out of reach, and the note names the button.
    await typeAndSend(page, "What is in my holiday-plans folder?");
    await expect(lastAnswerText(page)).toHaveText("I cannot reach that folder from here.", { timeout: 30_000 });
    await expect(page.getByText(REFUSAL_NOTE)).toBeVisible();

    await workspaceButton.click();
    const dialog = page.getByRole("dialog", { name: "Where should the agent work?" });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole("button", { name: /^Sandbox/ })).toHaveAttribute("aria-pressed", "true");
    await page.screenshot({ path: testInfo.outputPath("agent-workspace-dialog.png") });
    await dialog.getByRole("button", { name: "Pick a folder…" }).click();
    await expect(dialog).toBeHidden();
    await expect(workspaceButton).toHaveText(basename(project));
    await expect(workspaceButton).toHaveAttribute("title", new RegExp(project.replace(/[/\\^$.*+?()[\]{}|-]/g, "\\$&")));

    await typeAndSend(page, "Try again please.");
    await expect(lastAnswerText(page)).toHaveText("The folder holds itinerary.md.", { timeout: 30_000 });
    const chats = await run.ollama.chats();
    expect(chats).toHaveLength(4);
    const results = (index: number) => chats[index].messages.filter((message) => message.role === "tool").map((message) => message.content);
    expect(results(1).join("\n")).not.toContain("itinerary.md");
    expect(results(3).at(-1)).toContain("itinerary.md");

    // Back to the sandbox from the same dialog.
    await workspaceButton.click();
    await dialog.getByRole("button", { name: /^Sandbox/ }).click();
    await expect(dialog).toBeHidden();
    await expect(workspaceButton).toHaveText("Sandbox");
  });

  test("every third turn a hidden call to the model adds the durable facts it found to the memory", async ({ velto, page }) => {
    const facts = JSON.stringify([
      { type: "user", title: "Home town", content: "Lives in Graz." },
      { type: "feedback", title: "Metric units", content: "Wants distances in kilometres." },
      { type: "user", title: "Home town", content: "Lives in Graz." },
      { type: "user", title: "Pasted", content: "x".repeat(900) },
    ]);
    run = await startAgentChat(
      page,
      velto,
      { chat: { replies: [ollamaText("Nice to meet you."), ollamaText("Kilometres it is."), ollamaText("Here is your route."), ollamaText(facts)] } },
      { agent: false },
    );
    await typeAndSend(page, "Hi, I live in Graz.");
    await expect(lastAnswerText(page)).toHaveText("Nice to meet you.", { timeout: 30_000 });
    await typeAndSend(page, "Please give distances in kilometres.");
    await expect(lastAnswerText(page)).toHaveText("Kilometres it is.", { timeout: 30_000 });
    await typeAndSend(page, "Plan a bike route to Vienna.");
    await expect(lastAnswerText(page)).toHaveText("Here is your route.", { timeout: 30_000 });

    // The fourth request is the extraction: the last three turns as material.
    await expect.poll(async () => (await run!.ollama.chats()).length, { timeout: 30_000 }).toBe(4);
    const extraction = (await run.ollama.chats())[3];
    expect(extraction.messages[0].role).toBe("system");
    expect(extraction.messages[0].content).toContain("Answer with a JSON list and nothing else.");
    const material = extraction.messages[1].content;
    for (const text of ["User: Hi, I live in Graz.", "Assistant: Kilometres it is.", "User: Plan a bike route to Vienna."]) expect(material).toContain(text);

    await openSettings(page, "Agent");
    const memory = await openSection(page, "Memory");
    await expect(memory.getByText("2 memories", { exact: true })).toBeVisible({ timeout: 15_000 });
    await expect(memory.getByText("Home town", { exact: true })).toBeVisible();
    await expect(memory.getByText("Metric units", { exact: true })).toBeVisible();
    await expect(memory.getByText("Source: chat").first()).toBeVisible();
    // Nothing more was asked of the model.
    expect(await run.ollama.chats()).toHaveLength(4);
  });

  test("a Veltite's chat sends the Veltite's own prompt while personas are off", async ({ velto, page }) => {
    const prompt =
      'You are the user\'s own model. You are "Penny", a Veltite: a small, loyal helper made by Velto, the first and original of the Veltos, whom you call Master Velto. Your job: Keeps my receipts.';
    run = await startAgentChat(page, velto, { chat: { replies: [ollamaText("Penny here, receipts ready.")] } }, {
      agent: false,
      settings: { personasEnabled: false },
      conversations: [{ id: "conv-penny", title: "Penny", systemPrompt: prompt, veltiteId: "c1" }],
    });
    await typeAndSend(page, "Hello Penny");
    await expect(lastAnswerText(page)).toHaveText("Penny here, receipts ready.", { timeout: 30_000 });
    const [request] = await run.ollama.chats();
    expect(request.messages[0].role).toBe("system");
    expect(request.messages[0].content.startsWith(prompt)).toBe(true);
  });
});

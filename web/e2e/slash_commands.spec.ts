// Slash commands typed in the real composer against `velto --browser` and the
// Ollama stand-in: an agent command in plain chat is ordinary text, "/goal"
// is answered without the model and steers the next agent prompt, and
// "/loop" comes back for a second pass and ends on LOOP_DONE.
import { lastAnswerText, ollamaText, sendButton, startAgentChat, stopButton, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";

const GOAL_TEXTS = {
  set: "Goal set:",
  setTail: "Every following turn in this session will see it. /goal clear drops it.",
};

const userMessages = (page: import("@playwright/test").Page) => page.locator('[data-testid="message"][data-role="user"]');

test('"/review" in plain chat reaches the model as the typed text', async ({ velto, page }) => {
  let run: AgentChat | undefined;
  try {
    run = await startAgentChat(page, velto, { chat: ollamaText("Plain answer.") }, { agent: false });
    await typeAndSend(page, "/review");
    await expect(lastAnswerText(page)).toHaveText("Plain answer.", { timeout: 30_000 });
    const [request] = await run.ollama.chats();
    const last = request.messages.at(-1)!;
    expect(last.role).toBe("user");
    expect(last.content.trim()).toBe("/review");
    expect(request.tools ?? []).toEqual([]);
  } finally {
    await run?.finish();
  }
});

test('"/goal Ship it" is answered without a model request and the next agent prompt ends with the standing goal', async ({ velto, page }) => {
  let run: AgentChat | undefined;
  try {
    run = await startAgentChat(page, velto, { chat: ollamaText("Working towards it.") });
    await typeAndSend(page, "/goal Ship it");
    await expect(lastAnswerText(page)).toContainText(GOAL_TEXTS.set);
    await expect(lastAnswerText(page)).toContainText("Ship it");
    await expect(lastAnswerText(page)).toContainText(GOAL_TEXTS.setTail);
    expect(await run.ollama.chats()).toHaveLength(0);

    await typeAndSend(page, "What is next?");
    await expect(lastAnswerText(page)).toHaveText("Working towards it.", { timeout: 30_000 });
    const [request] = await run.ollama.chats();
    const system = request.messages.find((message) => message.role === "system")!;
    // The goal block is the prompt's last section; only the clock line follows it.
    expect(system.content).toMatch(
      /\n\n## Standing goal\nThe user set this objective for this session:\n\nShip it\n\nKeep it in view\. [^\n]* Do not announce the goal back to the user every turn\.\n\nDate and time at the start of this run: [^\n]*$/,
    );
  } finally {
    await run?.finish();
  }
});

test('"/loop 2s fix the test" runs a second pass shown as "pass 2" and ends on LOOP_DONE', async ({ velto, page }) => {
  let run: AgentChat | undefined;
  try {
    run = await startAgentChat(page, velto, {
      chat: { replies: [ollamaText("Fixed the first half.\nLOOP_CONTINUE"), ollamaText("The test passes now.\nLOOP_DONE"), ollamaText("A third pass.")] },
    });
    await typeAndSend(page, "/loop 2s fix the test");
    await expect(lastAnswerText(page)).toContainText("Fixed the first half.", { timeout: 30_000 });
    // Between passes the loop holds the conversation: Stop stays offered.
    await expect(stopButton(page)).toBeVisible();

    await expect(userMessages(page).last()).toContainText(/^pass 2\b/, { timeout: 30_000 });
    await expect(lastAnswerText(page)).toContainText("The test passes now.", { timeout: 30_000 });
    // The loop record and its timer are gone once the pass ended the loop.
    await expect(sendButton(page)).toBeVisible({ timeout: 15_000 });
    const chats = await run.ollama.chats();
    expect(chats).toHaveLength(2);
    expect(chats[0].messages.at(-1)!.content).toContain("Work on this: fix the test");
    expect(chats[1].messages.at(-1)!.content).toContain("This is pass 2 of a loop on this task:\n\nfix the test");
    await expect(userMessages(page)).toHaveCount(2);
    await expect(userMessages(page).first()).toContainText("/loop 2s fix the test");
  } finally {
    await run?.finish();
  }
});

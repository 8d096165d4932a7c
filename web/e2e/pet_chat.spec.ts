// The pet beside a chat, in the real browser host with the Ollama stand-in as
// the local model: the quip bubble that reacts to what the user sends, and the
// companion that "//velto" summons into the conversation, comments on the
// model's answers and goes home when its conversation is deleted.
import type { Page } from "@playwright/test";
import { ollamaText, startAgentChat, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";

const SUMMONED = "Velto here. I'll hang out in this chat. Tap me and I'll go home.";
const CONVERSATION = { id: "conv-pet-e2e", title: "Foxes", agent: false };

// Randomness seeded before the App loads: a fixed sequence kept within
// [low, low + 0.1), so every draw of the quip rules lands in one known band.
function seededRandom(page: Page, low: number): Promise<void> {
  return page.addInitScript((base) => {
    let state = 0x5eed;
    Math.random = () => {
      state = (state * 1664525 + 1013904223) >>> 0;
      return base + (state / 4294967296) * 0.1;
    };
  }, low);
}

const answering = (text: string) => ({ chat: ollamaText(text) });

test.describe("quip bubble", () => {
  test("a message about a deadline gets the buddy line of its topic", async ({ velto, page }) => {
    let run: AgentChat | undefined;
    try {
      // Every draw below 0.1: the 0.55 chance passes, the temper steps down
      // from 0.45 into the buddy mood, and the topic's first line is picked.
      await seededRandom(page, 0);
      run = await startAgentChat(page, velto, answering("Noted."), { agent: false, conversations: [CONVERSATION] });
      await typeAndSend(page, "I keep procrastinating before a deadline");
      const quip = page.locator("[data-velto-quip]");
      await expect(quip).toHaveText("A deadline? You can do it!", { timeout: 10_000 });
      await expect(quip).toHaveAttribute("data-velto-quip", "buddy");
      // Shown for 7.5 s, then gone.
      await expect(quip).toBeHidden({ timeout: 10_000 });
    } finally {
      await run?.finish();
    }
  });
});

test.describe("chat companion", () => {
  // What the model answers when the companion asks, and the bubble it shows.
  const cases = [
    { name: "a joke", answer: '{"intent":"joke","say":"Foxes are just cats in beta."}', label: "Joke", say: "Foxes are just cats in beta." },
    { name: "an answer that is not JSON", answer: "Foxes are nice, I suppose.", label: null, say: null },
    { name: "quiet", answer: '{"intent":"quiet","say":"Nothing from me."}', label: null, say: null },
  ];
  for (const { name, answer, label, say } of cases) {
    test(`summoned with //velto, it comments on the answer: ${name}`, async ({ velto, page }) => {
      test.setTimeout(90_000);
      let run: AgentChat | undefined;
      try {
        // Every reply of the model is `answer`: the chat's and the companion's.
        run = await startAgentChat(page, velto, answering(answer), { agent: false, conversations: [CONVERSATION] });
        await typeAndSend(page, "//velto");
        const companion = page.locator(`[data-velto-companion="${CONVERSATION.id}"]`);
        await expect(companion.getByRole("status")).toHaveText(SUMMONED);
        await expect(companion.getByRole("status")).toBeHidden({ timeout: 10_000 });
        expect(await page.evaluate(() => localStorage.getItem("velto-companion-chat"))).toBe(CONVERSATION.id);
        // The command itself was not sent to the model.
        expect(await run.ollama.chats()).toEqual([]);

        await typeAndSend(page, "Tell me something about foxes");
        const companionAsked = async () =>
          (await run!.ollama.chats()).some((chat) => chat.messages[0]?.role === "system" && chat.messages[0].content.startsWith("You are Velto, a small pixel pet"));
        await expect.poll(companionAsked, { timeout: 20_000 }).toBe(true);
        if (label && say) {
          await expect(companion.getByRole("status")).toHaveText(`${label}${say}`);
          await expect(companion.getByRole("status").getByText(label, { exact: true })).toHaveCSS("color", "rgb(255, 210, 63)");
        } else {
          await page.waitForTimeout(2000);
          await expect(companion.getByRole("status")).toHaveCount(0);
          await expect(companion).toBeVisible();
        }
      } finally {
        await run?.finish();
      }
    });
  }

  test("deleting its conversation sends the companion home", async ({ velto, page }) => {
    let run: AgentChat | undefined;
    try {
      run = await startAgentChat(page, velto, answering("Noted."), {
        agent: false,
        conversations: [CONVERSATION, { id: "conv-pet-other", title: "Other chat", agent: false }],
      });
      await typeAndSend(page, "//velto");
      const companion = page.locator(`[data-velto-companion="${CONVERSATION.id}"]`);
      await expect(companion).toBeVisible();

      const row = page.locator(`nav[aria-label="Conversations"] [data-conversation="${CONVERSATION.id}"]`);
      await row.hover();
      await row.getByRole("button", { name: "Chat actions" }).click();
      await row.getByRole("menuitem", { name: "Delete chat" }).click();
      await expect(row).toHaveCount(0);
      await expect(page.locator("[data-velto-companion]")).toHaveCount(0);
      expect(await page.evaluate(() => localStorage.getItem("velto-companion-chat"))).toBeNull();
      // Home means home: opening the other chat does not bring it along.
      await page.locator('nav[aria-label="Conversations"] [data-conversation="conv-pet-other"] button').first().click();
      await page.waitForTimeout(500);
      await expect(page.locator("[data-velto-companion]")).toHaveCount(0);
    } finally {
      await run?.finish();
    }
  });
});

// The local model's lane in the real browser: while the Ollama stand-in holds
// one conversation's answer, three more conversations queue behind it and
// each composer tells how many chats are ahead; the local-files hint shows
// beside the notice.
import type { Page } from "@playwright/test";
import { LOCAL_FILES_HINT } from "../src/chat/send/local_files_hint";
import { laneWaitText } from "../src/chat/view/composer_notice_texts";
import { lastAnswerText, ollamaLine, startAgentChat, typeAndSend, type AgentChat } from "./agent_helpers";
import { expect, test } from "./fixtures";

const CHATS = ["First", "Second", "Third", "Fourth"].map((title) => ({ id: `conv-lane-${title.toLowerCase()}`, title }));

async function openChat(page: Page, id: string): Promise<void> {
  await page.locator(`nav[aria-label="Conversations"] [data-conversation="${id}"] button`).first().click();
}

test("three turns queued behind a held stream read how many chats are ahead of each", async ({ velto, page }, testInfo) => {
  let run: AgentChat | undefined;
  try {
    const answer = (text: string) => [ollamaLine({ content: text }), ollamaLine({}, true)];
    run = await startAgentChat(page, velto, { chat: { lines: answer("Held answer."), hold_after: 1 } }, { agent: false, conversations: CHATS });

    await typeAndSend(page, "Take your time");
    await expect(lastAnswerText(page)).toHaveText("Held answer.", { timeout: 30_000 });
    expect((await run.ollama.chats()).length).toBe(1);

    const notice = page.getByTestId("lane-wait");
    const questions = ["Second question", "Third question", "Please read ~/notes.txt for me"];
    for (const [index, question] of questions.entries()) {
      await openChat(page, CHATS[index + 1].id);
      await typeAndSend(page, question);
      await expect(notice).toHaveText(laneWaitText({ waiting: true, position: index + 1 })!);
    }
    await expect(notice).toHaveText("Waiting for the local model to finish another answer. 2 more chats ahead of this one.");
    await expect(page.getByTestId(`hint-agent-for-local-files`)).toHaveText(LOCAL_FILES_HINT);
    await page.getByTestId("composer-notices").screenshot({ path: testInfo.outputPath("composer-hint-and-lane-wait.png") });
    await page.screenshot({ path: testInfo.outputPath("lane-wait.png") });

    await openChat(page, CHATS[1].id);
    await expect(notice).toHaveText("Waiting for the local model to finish another answer.");
    expect((await run.ollama.chats()).length).toBe(1);

    // Released, the held answer ends and the queue drains in order.
    await run.ollama.release();
    await expect.poll(async () => (await run!.ollama.chats()).length, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
  } finally {
    await run?.finish();
  }
});

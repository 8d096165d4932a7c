// An ordinary chat reply in the real browser host, with computer control off:
// no computer-control surface shows while it streams, and Stop ends it with
// nothing in the console.
import type { ConsoleMessage, Page } from "@playwright/test";
import { sse, startChatStandin, type ChatStandin } from "../src/testing/chat_standins";
import { expect, openaiServerSetupScript, test } from "./fixtures";

const MODEL = "standin-chat";
const chunk = (content: string) => sse({ id: "c1", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta: { content }, finish_reason: null }] });
const FINISH = sse({ id: "c1", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta: {}, finish_reason: "stop" }] }) + "data: [DONE]\n\n";
const WORDS = Array.from({ length: 30 }, (_, n) => `word${n} `);

// Whether the control bar or a computer surface other than the window ever
// showed, recorded by the page itself from the first moment.
const WATCH_SCRIPT = `
  window.__computerSeen = [];
  const seen = (what) => window.__computerSeen.includes(what) || window.__computerSeen.push(what);
  new MutationObserver(() => {
    const surface = document.documentElement.getAttribute("data-computer-surface");
    if (surface && surface !== "window") seen("surface " + surface);
    if (document.querySelector('[data-testid="computer-control-bar"]')) seen("control bar");
  }).observe(document, { subtree: true, childList: true, attributes: true });
`;

function standin(gapMs: number, then: "end" | "stall", pieces: string[]): Promise<ChatStandin> {
  return startChatStandin("openai/server.py", {
    reply: {
      "/v1/models": { steps: [{ json: { object: "list", data: [{ id: MODEL, object: "model" }] } }] },
      "/v1/chat/completions": { steps: [{ type: "text/event-stream", pieces, then, gap_ms: gapMs }] },
    },
  });
}

async function askWithModel(page: Page, address: string, baseUrl: string, question: string): Promise<void> {
  await page.addInitScript(openaiServerSetupScript(baseUrl, { entryId: "standin", name: "Standin Server" }));
  await page.goto(address);
  const chat = page.getByTestId("chat-view");
  await expect(chat).toBeVisible({ timeout: 20_000 });
  await chat.locator('button[aria-haspopup="listbox"]').click();
  await page.getByRole("option", { name: new RegExp(MODEL) }).first().click({ timeout: 20_000 });
  const box = page.getByPlaceholder("Ask Velto AI anything");
  await box.fill(question);
  await box.press("Enter");
}

const answer = (page: Page) => page.locator('[data-testid="message"][data-role="assistant"] [data-testid="message-text"]').last();

test("a chat reply with computer control off shows no computer-control surface while it streams", async ({ velto, page }) => {
  // Thirty pieces 100 ms apart: the reply runs for seconds, several rounds of the busy sampling.
  const server = await standin(100, "end", [...WORDS.map(chunk), FINISH]);
  try {
    await velto.start({ onboardingDone: true });
    await page.addInitScript(WATCH_SCRIPT);
    await askWithModel(page, velto.address, server.base("reply", "/v1"), "Tell me a long story");
    await expect(page.getByTestId("composer").getByRole("button", { name: "Stop" })).toBeVisible();
    await expect(answer(page)).toHaveText(WORDS.join("").trim(), { timeout: 30_000 });
    await expect(page.getByTestId("composer").getByRole("button", { name: "Send" })).toBeVisible();
    expect(await page.evaluate(() => (window as unknown as { __computerSeen: string[] }).__computerSeen)).toEqual([]);
    await expect(page.getByText("Velto AI is controlling this computer")).toHaveCount(0);
  } finally {
    await server.stop();
  }
});

test("Stop during a streaming reply closes the stream once, with a quiet console", async ({ velto, page }) => {
  // Pieces keep coming 40 ms apart after Stop until the backend drops the connection.
  const server = await standin(40, "end", [chunk("Partial answer"), ...Array.from({ length: 300 }, () => chunk(".")), FINISH]);
  try {
    const problems: string[] = [];
    page.on("console", (message: ConsoleMessage) => {
      if (message.type() === "error" || message.type() === "warning") problems.push(`console ${message.type()}: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
    await velto.start({ onboardingDone: true });
    await askWithModel(page, velto.address, server.base("reply", "/v1"), "Start and I will stop you");
    await expect(answer(page)).toContainText("Partial answer...", { timeout: 20_000 });
    await page.getByTestId("composer").getByRole("button", { name: "Stop" }).click();
    await expect(page.getByTestId("composer").getByRole("button", { name: "Send" })).toBeVisible();
    await expect.poll(async () => (await server.requests("reply")).some((entry) => entry.event === "closed"), { timeout: 15_000 }).toBe(true);
    // The page has taken whatever the socket still carried: one more command's
    // answer comes after every chunk sent before it.
    await page.evaluate(() => (window as unknown as { __VELTO_SHELL__: { invoke(name: string): Promise<unknown> } }).__VELTO_SHELL__.invoke("get_ollama_host"));
    await expect(answer(page)).toContainText("Partial answer");
    expect(problems).toEqual([]);
  } finally {
    await server.stop();
  }
});

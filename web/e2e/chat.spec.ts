// Chat through the real browser host: the stand-in OpenAI-compatible server
// is an enabled entry of the persisted provider store, the user picks its
// model, types and presses Enter, and the streamed reply lands in the chat.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, openaiServerSetupScript, test } from "./fixtures";

const MODEL = "standin-chat";

function sse(delta: Record<string, unknown>, extra: Record<string, unknown> = {}): string {
  return `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta, finish_reason: null }], ...extra })}\n\n`;
}

const FINISH = `data: ${JSON.stringify({
  id: "c1",
  object: "chat.completion.chunk",
  model: MODEL,
  choices: [{ index: 0, delta: {}, finish_reason: "stop" }],
  usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17 },
})}\n\ndata: [DONE]\n\n`;

interface ScriptedServer {
  standin: Standin;
  baseUrl(caseName: string): string;
  requests(route: string): Promise<Array<{ event: string; case: string; route: string; body: Record<string, unknown> }>>;
  stop(): Promise<void>;
}

// The stand-in answers /s/<case>/v1/... from a script file: the model list
// and one streamed answer per case.
async function scriptedServer(answers: Record<string, { pieces: string[]; then: "end" | "stall"; gapMs?: number }>): Promise<ScriptedServer> {
  const dir = mkdtempSync(join(tmpdir(), "velto-chat-e2e-"));
  const script: Record<string, unknown> = {};
  for (const [name, answer] of Object.entries(answers)) {
    script[name] = {
      "/v1/models": { steps: [{ json: { object: "list", data: [{ id: MODEL, object: "model" }] } }] },
      "/v1/chat/completions": { steps: [{ type: "text/event-stream", pieces: answer.pieces, then: answer.then, gap_ms: answer.gapMs ?? 0 }] },
    };
  }
  const file = join(dir, "script.json");
  writeFileSync(file, JSON.stringify(script));
  const standin = await startStandin("openai/server.py", { env: { CHAT_STANDIN_SCRIPT: file } });
  return {
    standin,
    baseUrl: (caseName) => `${standin.url}/s/${caseName}/v1`,
    requests: async (route) => {
      const response = await fetch(`${standin.url}/__requests`);
      const list = (await response.json()) as Array<{ event: string; case: string; route: string; body: Record<string, unknown> }>;
      return list.filter((entry) => entry.route === route);
    },
    stop: async () => {
      await standin.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function openChatWithModel(page: Page, address: string, baseUrl: string): Promise<void> {
  await page.addInitScript(openaiServerSetupScript(baseUrl, { entryId: "standin", name: "Standin Server" }));
  await page.goto(address);
  await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
  await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
  await page.getByRole("option", { name: new RegExp(MODEL) }).first().click({ timeout: 20_000 });
}

const assistantText = (page: Page) => page.locator('[data-testid="message"][data-role="assistant"] [data-testid="message-text"]').last();

test("a typed message gets the stand-in's streamed reply, asked for with usage", async ({ velto, page }) => {
  const server = await scriptedServer({ reply: { pieces: [sse({ role: "assistant", content: "" }), sse({ content: "Hello " }), sse({ content: "from the stand-in." }), FINISH], then: "end" } });
  try {
    await velto.start({ onboardingDone: true });
    await openChatWithModel(page, velto.address, server.baseUrl("reply"));
    const box = page.getByPlaceholder("Ask Velto AI anything");
    await box.fill("Say hello");
    await box.press("Enter");
    await expect(assistantText(page)).toHaveText("Hello from the stand-in.", { timeout: 20_000 });
    const sent = (await server.requests("/v1/chat/completions")).filter((entry) => entry.event === "request");
    expect(sent).toHaveLength(1);
    expect(sent[0].body.stream).toBe(true);
    expect(sent[0].body.stream_options).toEqual({ include_usage: true });
    const messages = sent[0].body.messages as Array<{ role: string; content: unknown }>;
    expect(JSON.stringify(messages.at(-1))).toContain("Say hello");
  } finally {
    await server.stop();
  }
});

test("Enter pressed twice quickly sends one request", async ({ velto, page }) => {
  const server = await scriptedServer({ twice: { pieces: [sse({ content: "Only once." }), FINISH], then: "end" } });
  try {
    await velto.start({ onboardingDone: true });
    await openChatWithModel(page, velto.address, server.baseUrl("twice"));
    const box = page.getByPlaceholder("Ask Velto AI anything");
    await box.fill("Count my presses");
    await box.press("Enter");
    await box.press("Enter");
    await expect(assistantText(page)).toHaveText("Only once.", { timeout: 20_000 });
    expect((await server.requests("/v1/chat/completions")).filter((entry) => entry.event === "request")).toHaveLength(1);
    await expect(page.locator('[data-testid="message"][data-role="user"]')).toHaveCount(1);
  } finally {
    await server.stop();
  }
});

test("Stop while the stand-in holds the stream closes its connection and keeps the partial answer", async ({ velto, page }) => {
  const server = await scriptedServer({ held: { pieces: [sse({ role: "assistant", content: "" }), sse({ content: "Partial answer" })], then: "stall" } });
  try {
    await velto.start({ onboardingDone: true });
    await openChatWithModel(page, velto.address, server.baseUrl("held"));
    const box = page.getByPlaceholder("Ask Velto AI anything");
    await box.fill("Start and wait");
    await box.press("Enter");
    await expect(assistantText(page)).toHaveText("Partial answer", { timeout: 20_000 });
    await page.getByTestId("composer").getByRole("button", { name: "Stop" }).click();
    await expect
      .poll(async () => (await server.requests("/v1/chat/completions")).some((entry) => entry.event === "closed"), { timeout: 15_000 })
      .toBe(true);
    await expect(page.getByTestId("composer").getByRole("button", { name: "Send" })).toBeVisible();
    await expect(assistantText(page)).toHaveText("Partial answer");
    await expect(page.locator('[data-testid="message-text"]', { hasText: /error/i })).toHaveCount(0);
  } finally {
    await server.stop();
  }
});


test("a streamed reply with math, code, a link and hostile markup is typeset inside the host's policy", async ({ velto, page }) => {
  const reply = [
    "The area is $\\pi r",
    "^2$ and it costs $5 and $6.\n\n$$\n\\int_0^1 x\\,dx = \\frac{1}{2}\n$$\n\n```python\ndef area(r",
    "):\n    return 3.14 * r * r\n```\n\nSee [the docs](https://example.org/docs).\n\n<img src=x onerror=\"window.__pwned=1\">",
  ];
  const server = await scriptedServer({ rich: { pieces: [sse({ role: "assistant", content: "" }), ...reply.map((content) => sse({ content })), FINISH], then: "end" } });
  const external: string[] = [];
  page.on("request", (request) => {
    const host = new URL(request.url()).hostname;
    if (!request.url().startsWith(velto.origin) && host !== "localhost" && host !== "127.0.0.1") external.push(request.url());
  });
  try {
    await velto.start({ onboardingDone: true });
    await openChatWithModel(page, velto.address, server.baseUrl("rich"));
    const box = page.getByPlaceholder("Ask Velto AI anything");
    await box.fill("Show me");
    await box.press("Enter");
    const answer = assistantText(page);
    await expect(answer.locator(".hljs-keyword").first()).toHaveText("def", { timeout: 20_000 });
    await expect(answer.locator(".katex")).toHaveCount(2);
    await expect(answer).toContainText("it costs $5 and $6.");
    await expect(answer.locator("a", { hasText: "the docs" })).toHaveAttribute("target", "_blank");
    await expect(answer.locator("img")).toHaveCount(0);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    await page.evaluate(() => document.fonts.ready);
    const mathFonts = await page.evaluate(() => [...document.fonts].filter((face) => face.family.replace(/"/g, "") === "KaTeX_Main").map((face) => face.status));
    expect(mathFonts).toContain("loaded");
    expect(mathFonts).not.toContain("error");
    expect(external).toEqual([]);
  } finally {
    await server.stop();
  }
});

// How far the message list's end is below what it shows.
const belowEnd = (page: Page) =>
  page.getByTestId("message-list").evaluate((list) => Math.round(list.scrollHeight - list.scrollTop - list.clientHeight));

test("a reply longer than the view is followed while it streams, not after the user scrolls up, and ends in view", async ({ velto, page }) => {
  await page.setViewportSize({ width: 900, height: 600 });
  const lines = Array.from({ length: 70 }, (_, index) => `Line ${index + 1} of a reply longer than the view.\n\n`);
  const server = await scriptedServer({ long: { pieces: [sse({ role: "assistant", content: "" }), ...lines.map((content) => sse({ content })), FINISH], then: "end", gapMs: 120 } });
  try {
    await velto.start({ onboardingDone: true });
    await openChatWithModel(page, velto.address, server.baseUrl("long"));
    const box = page.getByPlaceholder("Ask Velto AI anything");
    await box.fill("Write a long one");
    await box.press("Enter");
    const list = page.getByTestId("message-list");
    const stop = page.getByTestId("composer").getByRole("button", { name: "Stop" });

    // While it streams past the view's height, the list stays at its end.
    await expect(assistantText(page)).toContainText("Line 20 ", { timeout: 20_000 });
    await expect(stop).toBeVisible();
    expect(await list.evaluate((element) => element.scrollHeight > element.clientHeight + 200)).toBe(true);
    await expect.poll(() => belowEnd(page), { timeout: 10_000 }).toBeLessThanOrEqual(2);

    // Scrolled up, the reader stays where they are while lines keep coming.
    await list.hover();
    await page.mouse.wheel(0, -600);
    await expect.poll(() => belowEnd(page)).toBeGreaterThan(300);
    const top = await list.evaluate((element) => element.scrollTop);
    const length = (await assistantText(page).textContent())!.length;
    await expect.poll(async () => (await assistantText(page).textContent())!.length, { timeout: 10_000 }).toBeGreaterThan(length + 100);
    expect(Math.abs((await list.evaluate((element) => element.scrollTop)) - top)).toBeLessThanOrEqual(1);

    // Back at the end, it follows again, and the finished reply's last line
    // and its actions are in view.
    await page.mouse.wheel(0, 100_000);
    await expect(page.getByTestId("composer").getByRole("button", { name: "Send" })).toBeVisible({ timeout: 20_000 });
    await expect(assistantText(page)).toContainText("Line 70 of a reply");
    await expect.poll(() => belowEnd(page)).toBeLessThanOrEqual(2);
    const shown = (await list.boundingBox())!;
    const lastLine = (await assistantText(page).locator("p").last().boundingBox())!;
    expect(lastLine.y + lastLine.height).toBeLessThanOrEqual(shown.y + shown.height);
    const actions = (await page.locator('[data-testid="message"][data-role="assistant"]').last().getByRole("button", { name: "Copy message" }).boundingBox())!;
    expect(actions.y + actions.height).toBeLessThanOrEqual(shown.y + shown.height);
  } finally {
    await server.stop();
  }
});

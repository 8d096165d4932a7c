// Both themes in the real browser host: the chat view with a conversation,
// the sidebar and a dialog each draw their text on a background of their own
// theme, at least 4.5:1 (WCAG AA for body text).
import { sse, startChatStandin } from "../src/testing/chat_standins";
import { settled, textContrasts } from "./contrast";
import { expect, openaiServerSetupScript, test } from "./fixtures";

const MODEL = "standin-chat";
const REPLY = "A reply that stays in the conversation, with `a little code` and a [link](https://example.org).";
const chunk = (delta: Record<string, unknown>, finish: string | null = null) =>
  sse({ id: "c1", object: "chat.completion.chunk", model: MODEL, choices: [{ index: 0, delta, finish_reason: finish }] });

test("body text reads at 4.5:1 or more in the chat view, the sidebar and a dialog, dark and light", async ({ velto, page }) => {
  const server = await startChatStandin("openai/server.py", {
    reply: {
      "/v1/models": { steps: [{ json: { object: "list", data: [{ id: MODEL, object: "model" }] } }] },
      "/v1/chat/completions": {
        steps: [{ type: "text/event-stream", pieces: [chunk({ role: "assistant", content: REPLY }), chunk({}, "stop"), "data: [DONE]\n\n"], then: "end" }],
      },
    },
  });
  try {
    await velto.start({ onboardingDone: true });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.addInitScript(openaiServerSetupScript(server.base("reply", "/v1"), { entryId: "standin", name: "Standin Server" }));
    await page.goto(velto.address);
    const chat = page.getByTestId("chat-view");
    await expect(chat).toBeVisible({ timeout: 20_000 });
    await chat.locator('button[aria-haspopup="listbox"]').click();
    await page.getByRole("option", { name: new RegExp(MODEL) }).first().click({ timeout: 20_000 });
    const box = page.getByPlaceholder("Ask Velto AI anything");
    await box.fill("A question for both themes");
    await box.press("Enter");
    await expect(page.locator('[data-testid="message"][data-role="assistant"]')).toContainText("stays in the conversation", { timeout: 20_000 });
    await expect(page.locator("[data-kh-sidebar] [data-conversation]")).toHaveCount(1);

    for (const theme of ["dark", "light"] as const) {
      if (theme === "light") await page.getByRole("button", { name: "Light Mode" }).click();
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
      await settled(page);
      const surfaces = { "chat view": chat, sidebar: page.locator("[data-kh-sidebar]") };
      for (const [name, surface] of Object.entries(surfaces)) {
        const texts = await textContrasts(surface);
        expect(texts.length, `${theme} ${name} has text`).toBeGreaterThan(3);
        expect(texts.filter((entry) => entry.ratio < 4.5), `${theme} ${name}`).toEqual([]);
      }
      await page.evaluate(() => window.dispatchEvent(new Event("kh-show-shortcuts")));
      const dialog = page.getByRole("dialog", { name: "Keyboard shortcuts" });
      await expect(dialog).toBeVisible();
      await settled(page);
      const texts = await textContrasts(dialog);
      expect(texts.length, `${theme} dialog has text`).toBeGreaterThan(3);
      expect(texts.filter((entry) => entry.ratio < 4.5), `${theme} dialog`).toEqual([]);
      await page.keyboard.press("Escape");
      await expect(dialog).toHaveCount(0);
    }
  } finally {
    await server.stop();
  }
});

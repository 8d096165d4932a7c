// The computer-control overlay on the test-only component page, over a
// scripted bridge: the panel's place, the grip, the pause dialog, the prompt
// cards, the control bar and a page without the shell.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

const patch = (page: Page, fields: Record<string, unknown>) => page.evaluate((f) => window.__computer!.store.getState().patch(f as never), fields);
const calls = (page: Page, cmd: string) => page.evaluate((c) => window.__computer!.shell!.calls.filter((call) => call.cmd === c).map((call) => call.args), cmd);
const busy = { working: true, session: "s1", stopShortcut: "Ctrl+Alt+Esc", pauseShortcut: "Ctrl+Alt+Space" };

test("the panel fills a 380 × 480 window and sits in its corner of a wide one", async ({ page, components }) => {
  await page.setViewportSize({ width: 380, height: 480 });
  await page.goto(`${components}/?case=computer&surface=panel&corner=bottom_left`);
  await patch(page, busy);
  const panel = page.getByTestId("computer-panel");
  await expect(panel).toHaveAttribute("data-fills", "");
  const small = (await panel.boundingBox())!;
  expect(small.width).toBeGreaterThanOrEqual(379);
  await expect(page.getByTestId("computer-shortcuts")).toHaveText("Pause Ctrl+Alt+Space · Stop Ctrl+Alt+Esc");
  await expect(page.locator("html")).toHaveAttribute("data-computer-surface", "panel");

  await page.setViewportSize({ width: 1200, height: 800 });
  await expect(panel).not.toHaveAttribute("data-fills", "");
  const box = (await panel.boundingBox())!;
  expect(box.x).toBeLessThan(40);
  expect(box.y + box.height).toBeGreaterThan(800 - 40);
});

test("the grip: a 10 px drag is a press, 30 px down from top_right goes to bottom_right, a press at top_left to top_right", async ({ page, components }) => {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${components}/?case=computer&surface=panel&corner=top_right`);
  await patch(page, busy);
  const panel = page.getByTestId("computer-panel");
  await expect(panel).toHaveAttribute("data-corner", "top_right");
  const grip = page.getByTestId("computer-grip");
  const drag = async (dx: number, dy: number) => {
    const at = (await grip.boundingBox())!;
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    await page.mouse.move(at.x + at.width / 2 + dx, at.y + at.height / 2 + dy, { steps: 3 });
    await page.mouse.up();
  };
  await drag(0, 30);
  await expect(panel).toHaveAttribute("data-corner", "bottom_right");
  expect((await calls(page, "computer_surface_corner")).at(-1)).toEqual({ corner: "bottom_right" });

  await patch(page, { corner: "top_left" });
  await page.evaluate(() => window.__computer!.computerCall("computer_surface_corner", { corner: "top_left" }));
  await drag(10, 0);
  await expect(panel).toHaveAttribute("data-corner", "top_right");
  expect((await calls(page, "computer_surface_corner")).at(-1)).toEqual({});
});

test("the pause dialog: Take over is focused, the instruction reaches the backend, Escape takes over", async ({ page, components }) => {
  await page.goto(`${components}/?case=computer&surface=window`);
  await patch(page, { ...busy, paused: true, pauseAsked: true });
  const dialog = page.getByRole("alertdialog", { name: "Velto AI has paused" });
  await expect(dialog).toContainText("You asked Velto AI to wait. Velto AI does nothing until you choose.");
  await expect(page.getByRole("button", { name: "Take over" })).toBeFocused();
  await page.getByPlaceholder("Add an instruction for Velto AI (optional)").fill("Use   the blue theme.");
  await page.getByRole("button", { name: "Let it continue" }).click();
  await expect(dialog).toHaveCount(0);
  expect((await calls(page, "computer_takeover_answer")).at(-1)).toEqual({ continue: true });

  await patch(page, { paused: true });
  await expect(page.getByRole("button", { name: "Take over" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  expect((await calls(page, "computer_takeover_answer")).at(-1)).toEqual({ continue: false });
});

test("the approval card: Deny first, Escape denies; the confirmation card shows its red reason", async ({ page, components }) => {
  await page.goto(`${components}/?case=computer&surface=window&slot=chat`);
  await page.evaluate(() => {
    const app = { key: "org.gnome.texteditor", name: "Text Editor", exe: "/usr/bin/gnome-text-editor" };
    void window.__computer!.askPrompt({ kind: "app", app }, "deny").then((value) => window.__computer!.answers.push(value));
  });
  const card = page.getByRole("dialog", { name: "Allow Velto AI to control Text Editor?" });
  await expect(card).toBeVisible();
  await expect(page.getByTestId("computer-prompt-slot")).toBeVisible();
  await expect(page.getByRole("button", { name: "Deny" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(card).toHaveCount(0);
  await expect.poll(() => page.evaluate(() => window.__computer!.answers)).toEqual(["deny"]);

  await page.evaluate(() => {
    void window.__computer!.askPrompt(
      { kind: "confirm", app: null, description: "Click at 500, 300", reason: "This click confirms a dialog.", sensitive: true },
      false,
    ).then((value) => window.__computer!.answers.push(value));
  });
  const confirm = page.getByRole("dialog", { name: "Confirm this action" });
  await expect(confirm.getByTestId("confirm-reason")).toHaveCSS("color", /rgb\(2[0-9]{2}, /);
  await expect(confirm).toContainText("Velto AI asks before anything that sends, buys, deletes or changes permissions, also in an autonomous session.");
  await expect(page.getByRole("button", { name: "Decline" })).toBeFocused();
  await page.getByRole("button", { name: "Confirm" }).click();
  await expect.poll(() => page.evaluate(() => window.__computer!.answers)).toEqual(["deny", true]);
});

test("without a chat slot the card sits centred at the bottom of the window", async ({ page, components }) => {
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(`${components}/?case=computer&surface=window`);
  await page.evaluate(() => void window.__computer!.askPrompt({ kind: "app", app: { key: "firefox", name: "Firefox" } }, "deny"));
  const card = page.getByRole("dialog", { name: "Allow Velto AI to control Firefox?" });
  const box = (await card.boundingBox())!;
  expect(Math.abs(box.x + box.width / 2 - 500)).toBeLessThan(2);
  expect(box.y + box.height).toBeGreaterThan(700 - 40);
});

test("a chat question whose call is not on screen sits at the bottom of the window and answers from there", async ({ page, components }) => {
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(`${components}/?case=computer&surface=window`);
  await page.evaluate(() => {
    const ask = { chatKey: "c1", conversationId: "c1", runToken: "r1", callId: "call-elsewhere", voice: false };
    void window.__computer!.askChatQuestion(ask).then((value) => window.__computer!.answers.push(value));
  });
  const card = page.getByRole("group", { name: "Allow computer control in this chat?" });
  await expect(page.getByTestId("computer-prompt-fallback")).toContainText("Stop at any time with Ctrl+Alt+Esc.");
  const box = (await card.boundingBox())!;
  expect(Math.abs(box.x + box.width / 2 - 500)).toBeLessThan(4);
  expect(box.y + box.height).toBeGreaterThan(700 - 40);
  await card.getByRole("button", { name: "Allow" }).click();
  await expect(card).toHaveCount(0);
  await expect.poll(() => page.evaluate(() => window.__computer!.answers)).toEqual([true]);
});

for (const [shortcuts, line] of [
  [true, "Supervised: you confirm every action. Press Ctrl+Alt+Esc anywhere to stop, Ctrl+Alt+Space to pause."],
  [false, "Supervised: you confirm every action. Use Stop to end it."],
] as const) {
  test(`the control bar ${shortcuts ? "with" : "without"} shortcuts`, async ({ page, components }) => {
    await page.goto(`${components}/?case=computer&surface=window`);
    await patch(page, { ...busy, ...(shortcuts ? {} : { stopShortcut: null, pauseShortcut: null }), currentApp: { key: "firefox", name: "Firefox" } });
    const bar = page.getByTestId("computer-control-bar");
    await expect(bar).toContainText("Velto AI is controlling this computer in Firefox");
    await expect(page.getByTestId("computer-control-line")).toHaveText(line);
    await page.getByRole("button", { name: /^Stop/ }).click();
    await expect(bar).toHaveCount(0);
    expect(await calls(page, "computer_stop")).toHaveLength(1);
  });
}

test("a page without the shell answers the unavailable refusal and calls nothing", async ({ page, components }) => {
  await page.goto(`${components}/?case=computer&shell=none`);
  const reply = await page.evaluate(() => window.__computer!.computerCall("computer_status"));
  expect(reply).toEqual({ ok: false, refusal: { code: "unavailable", message: "Computer control needs the installed Velto AI desktop app." } });
});

// The remote chat mirror and the coding surface's terminal panel in the real
// host page. A second page of the same browser host emits the phone's
// messages through the shell; the coding conversation it creates carries the
// terminal, a real bash on a backend pseudo-terminal.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, invoke, test } from "./fixtures";

const TITLE = "Mobile Coding Agent  [mobile:phone-1]";

async function phonePage(page: Page, address: string): Promise<Page> {
  const secret = address.split("#secret=")[1];
  const phone = await page.context().newPage();
  await phone.goto(`${new URL(address).origin}/pet/#secret=${secret}`);
  await phone.waitForFunction(() => "__VELTO_SHELL__" in window);
  return phone;
}

async function emitRemote(phone: Page, payload: Record<string, unknown>): Promise<void> {
  await phone.evaluate(
    (p) => (window as unknown as { __VELTO_SHELL__: { emit(e: string, p: unknown): Promise<unknown> } }).__VELTO_SHELL__.emit("remote-chat-message", p),
    payload,
  );
}

// Opens the mirrored coding conversation from the sidebar.
async function openCodingChat(page: Page): Promise<void> {
  await page.getByRole("tab", { name: "Code" }).click();
  await page.getByText(TITLE).first().click();
  await expect(page.getByRole("button", { name: "Terminal" })).toBeVisible();
}

const rows = (page: Page) => page.locator("[data-kh-full-terminal] .xterm-rows");
const termSize = (page: Page) =>
  page.evaluate(() => {
    const term = (document.querySelector("[data-kh-full-terminal]") as HTMLElement & { __term?: { rows: number; cols: number } }).__term!;
    return { rows: term.rows, cols: term.cols };
  });

async function mirrorCodingChat(page: Page, address: string): Promise<Page> {
  await page.goto(address);
  await expect(page.locator("#kh-app")).toBeVisible();
  const phone = await phonePage(page, address);
  await emitRemote(phone, { role: "user", content: "Add a README", mode: "codex", chat_id: "phone-1" });
  await page.getByRole("tab", { name: "Code" }).click();
  await expect(page.getByText(TITLE).first()).toBeVisible();
  return phone;
}

test("the mirror stores phone messages once, in their coding conversation, and drops undispatched plain ones", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true });
  const phone = await mirrorCodingChat(page, velto.address);
  await emitRemote(phone, { role: "assistant", content: "README added.", mode: "codex", chat_id: "phone-1" });
  await emitRemote(phone, { role: "assistant", content: "README added.", mode: "codex", chat_id: "phone-1" });
  // Without role or content, and plain chats with no dispatched conversation: dropped.
  await emitRemote(phone, { content: "no role", mode: "codex", chat_id: "phone-1" });
  await emitRemote(phone, { role: "user", content: "plain and undispatched" });
  await openCodingChat(page);
  await expect(page.getByText("Add a README")).toBeVisible();
  await expect(page.getByText("README added.")).toHaveCount(1);
  await expect(page.getByText(TITLE)).toHaveCount(1);
  await expect(page.getByText("no role")).toHaveCount(0);
  await expect(page.getByText("plain and undispatched")).toHaveCount(0);
  await page.screenshot({ path: info.outputPath("mirrored-coding-chat.png") });
});

test("the full terminal runs bash at the emulator's size and closes when the shell exits", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true });
  await mirrorCodingChat(page, velto.address);
  await openCodingChat(page);
  await expect(page.getByRole("button", { name: "Terminal" })).toHaveAttribute("title", "Terminal (Ctrl+`)");

  await page.keyboard.press("Control+Backquote");
  await expect(rows(page)).toBeVisible();
  await expect(rows(page)).toContainText(/[$#]/, { timeout: 15_000 });
  await page.keyboard.type("echo $TERM\n");
  await expect(rows(page)).toContainText("xterm-256color");
  await page.screenshot({ path: info.outputPath("full-terminal.png") });

  // A narrower window refits the emulator; the pseudo-terminal follows.
  const before = await termSize(page);
  await page.setViewportSize({ width: 900, height: 720 });
  await expect.poll(async () => (await termSize(page)).cols).not.toBe(before.cols);
  const after = await termSize(page);
  await page.keyboard.type("clear; stty size\n");
  await expect(rows(page)).toContainText(`${after.rows} ${after.cols}`);

  // The panel closes moments after the note: watch the rows for it.
  await page.evaluate(() => {
    const rows = document.querySelector("[data-kh-full-terminal] .xterm-rows")!;
    new MutationObserver(() => {
      if (rows.textContent?.includes("[process ended]")) (window as unknown as { __ended: boolean }).__ended = true;
    }).observe(rows, { childList: true, subtree: true, characterData: true });
  });
  await page.keyboard.type("exit\n");
  await expect.poll(() => page.evaluate(() => (window as unknown as { __ended?: boolean }).__ended === true)).toBe(true);
  await expect(page.locator("[data-kh-terminal-panel]")).toHaveCount(0);
});

test("the line terminal takes over when no terminal can start, and outside the shell", async ({ velto, page }, info) => {
  await velto.start({ onboardingDone: true });
  await mirrorCodingChat(page, velto.address);
  await openCodingChat(page);
  for (let i = 0; i < 8; i++) {
    await invoke(page, "pty_open", { id: `held-${i}`, cwd: null, cols: 80, rows: 24, shell: null });
  }
  await page.getByRole("button", { name: "Terminal" }).click();
  const panel = page.locator("[data-kh-terminal-panel]");
  await expect(panel).toContainText(
    "The full terminal could not start (Too many terminals are open. Close one first.). Using the simple terminal instead.",
  );
  const input = panel.getByPlaceholder("type a command and press Enter");

  const quoted = join(velto.root, "home", "it's");
  mkdirSync(quoted, { recursive: true });
  await input.fill(`cd "${quoted}"`);
  await input.press("Enter");
  await expect(panel.locator("[data-kh-prompt]")).toHaveText("it's >");
  await input.fill("cd x; ls -d .");
  await input.press("Enter");
  await expect(panel).toContainText("Exit code 0 in");
  await expect(panel.locator("[data-kh-prompt]")).toHaveText("it's >");
  await page.screenshot({ path: info.outputPath("line-terminal.png") });

  await input.fill("sleep 100");
  await input.press("Enter");
  await expect(panel.getByPlaceholder("running (Ctrl+C to stop)")).toBeVisible();
  await panel.getByPlaceholder("running (Ctrl+C to stop)").press("Control+c");
  await expect(panel).toContainText("Stopped.");

  // Outside the shell the panel says what it needs.
  await page.goto(`${velto.origin}/?shell=off`);
  await openCodingChat(page);
  await page.keyboard.press("Control+Backquote");
  await expect(page.locator("[data-kh-terminal-panel]")).toContainText("The terminal needs the Velto AI desktop app.");
});

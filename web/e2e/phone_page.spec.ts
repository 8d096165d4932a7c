// The phone page against the real remote-access server of a `velto --browser`
// host, in a private network (the server's port is fixed), with the Ollama
// stand-in answering the chats from scripted steps. The phone is chromium at
// a phone's viewport; a desktop page of the same host listens for mirrored
// messages.
import { chromium, type Browser, type BrowserContext, type Page } from "@playwright/test";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { CHROMIUM_ARGS, expect, invoke, test, type VeltoHost } from "./fixtures";
import { PrivateNetwork } from "./private_network";

const PHONE = "http://127.0.0.1:11435/mobile";
const STANDIN = "http://127.0.0.1:11434";
const MODEL = "qwen3:8b";

type Step = Record<string, unknown>;

const ndjson = (...lines: unknown[]): Step => ({
  pieces: lines.map((line) => JSON.stringify(line) + "\n"),
  type: "application/x-ndjson",
});
const chatLine = (content: string) => ({ message: { role: "assistant", content }, done: false });
const toolAnswer = (content: string, calls: { name: string; arguments: unknown }[] = []): Step => ({
  json: { message: { role: "assistant", content, tool_calls: calls.map((c) => ({ function: c })) }, done: true },
});

function findFile(dir: string, name: string): string | null {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    const info = statSync(path, { throwIfNoEntry: false });
    if (!info) continue;
    if (info.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    } else if (entry === name) {
      return path;
    }
  }
  return null;
}

test.describe("the phone page", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");
  test.describe.configure({ timeout: 120_000 });

  let net: PrivateNetwork;
  let browser: Browser;
  let desktop: Page;
  let phoneContext: BrowserContext;
  let phone: Page;
  let scriptPath: string;
  let mirrored: () => Promise<{ role: string; content: string; mode: string; chat_id: string; model: string }[]>;

  function script(chat: Step[], permissions: Record<string, boolean> = {}): { chat: Step[]; permissions: Record<string, boolean> } {
    return { chat, permissions };
  }

  // The host, the stand-in, the remote server and a phone that has the page
  // open (not yet paired). Returns the pass code.
  async function startAll(velto: VeltoHost, setup: { chat: Step[]; permissions: Record<string, boolean> }): Promise<string> {
    scriptPath = join(velto.root, "chat-script.json");
    writeSteps(setup.chat);
    process.env.CHAT_STANDIN_SCRIPT = scriptPath;
    await net.standin("ollama/server.py", 11434);
    await velto.start({ onboardingDone: true, wrap: net.enter });
    browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
    // A desktop page of the host without the main interface, whose Remote tab
    // would (rightly) revoke the memories of a server it did not start.
    desktop = await (await browser.newContext()).newPage();
    const secret = velto.address.split("#secret=")[1];
    await desktop.goto(`${new URL(velto.address).origin}/pet/#secret=${secret}`);
    await desktop.waitForFunction(() => "__VELTO_SHELL__" in window);
    await desktop.evaluate(async () => {
      const w = window as unknown as { __mirrored: unknown[]; __VELTO_SHELL__: { listen(e: string, h: (p: unknown) => void): Promise<unknown> } };
      w.__mirrored = [];
      await w.__VELTO_SHELL__.listen("remote-chat-message", (event: unknown) => {
        const e = event as { payload?: unknown };
        w.__mirrored.push(e && typeof e === "object" && "payload" in e ? e.payload : event);
      });
    });
    mirrored = () => desktop.evaluate(() => (window as unknown as { __mirrored: never[] }).__mirrored);
    await invoke(desktop, "set_ollama_host", { host: `${STANDIN}/s/phone` });
    await invoke(desktop, "start_remote_server", { model: MODEL, systemPrompt: "Desktop prompt." });
    await invoke(desktop, "set_remote_permissions", {
      permissions: { filesystem: false, downloads: false, process_control: false, shell: false, ...setup.permissions },
    });
    const qr = (await invoke(desktop, "remote_qr_code")) as { passcode: string };
    phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    phone = await phoneContext.newPage();
    await phone.goto(PHONE);
    return qr.passcode;
  }

  function writeSteps(chat: Step[]): void {
    writeFileSync(
      scriptPath,
      JSON.stringify({ phone: { "/api/tags": { steps: [{ json: { models: [{ name: MODEL }, { name: "gemma3:12b" }] } }] }, "/api/chat": { steps: chat } } }),
    );
  }

  async function pair(code: string): Promise<void> {
    await phone.getByPlaceholder("000000").fill(code);
    await phone.getByRole("button", { name: "Connect" }).click();
    await expect(phone.getByRole("button", { name: MODEL })).toBeVisible();
  }

  // The stand-in's record of the chat requests it answered.
  function chatRequests(): Record<string, unknown>[] {
    const answer = spawnSync(net.enter[0], [...net.enter.slice(1), "curl", "-s", `${STANDIN}/__requests`]);
    return (JSON.parse(answer.stdout.toString() || "[]") as { event: string; route: string; body: Record<string, unknown> }[])
      .filter((r) => r.event === "request" && r.route === "/api/chat")
      .map((r) => r.body);
  }

  async function sendText(text: string): Promise<void> {
    await phone.locator("#kh-input").fill(text);
    await phone.locator("#kh-input").press("Enter");
  }

  test.beforeEach(async () => {
    net = new PrivateNetwork();
    await net.start();
  });

  test.afterEach(async ({}, info) => {
    if (info.status !== info.expectedStatus && phone && !phone.isClosed()) {
      await info.attach("phone page", { body: await phone.locator("body").innerText().catch(() => ""), contentType: "text/plain" });
      const chats = await phone.evaluate(() => localStorage.getItem("kh-mobile-chats")).catch(() => null);
      await info.attach("phone chats", { body: chats ?? "", contentType: "application/json" });
    }
    await browser?.close();
    await net.stop();
  });

  test("pairing checks the code's length, shows the server's texts and opens the app", async ({ velto }) => {
    const code = await startAll(velto, script([]));
    // The served document: one title, one home-screen title.
    expect(await phone.title()).toBe("DA Vezirizi");
    expect(await phone.locator("title").count()).toBe(1);
    expect(await phone.locator('meta[name="apple-mobile-web-app-title"]').count()).toBe(1);

    let authCalls = 0;
    phone.on("request", (request) => {
      if (request.url().endsWith("/remote-api/auth")) authCalls++;
    });
    await phone.getByPlaceholder("000000").fill("12345");
    await phone.getByRole("button", { name: "Connect" }).click();
    await expect(phone.getByText("Enter 6-digit code")).toBeVisible();
    expect(authCalls).toBe(0);

    const wrong = code === "000000" ? "111111" : "000000";
    await phone.getByPlaceholder("000000").fill(wrong);
    await phone.getByRole("button", { name: "Connect" }).click();
    await expect(phone.getByText("Invalid access code")).toBeVisible();

    await pair(` ${code} `.trim());
    await expect(phone.getByText("Ready")).toBeVisible();
    expect(await phone.evaluate(() => localStorage.getItem("kh-remote-token"))).toBeTruthy();

    // A second phone that keeps guessing is locked out with the server's text.
    const other = await phoneContext.browser()!.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const guesser = await other.newPage();
    await guesser.goto(PHONE);
    for (let i = 0; i < 4; i++) {
      await guesser.getByPlaceholder("000000").fill(wrong);
      await guesser.getByRole("button", { name: "Connect" }).click();
      await expect(guesser.locator("#kh-pair-error")).not.toHaveText("");
    }
    await expect(guesser.locator("#kh-pair-error")).toHaveText(/^Too many attempts\. Try again in \d+s$/);
  });

  test("a streamed answer loses its think block and both messages reach the desktop", async ({ velto }) => {
    const code = await startAll(velto, script([ndjson(chatLine("<think>plan"), chatLine("</think>Hel"), chatLine("lo"), { done: true })]));
    await pair(code);
    await sendText("Hi there");
    await expect(phone.locator(".msg.assistant .bubble")).toHaveText("Hello");
    await expect(phone.getByText("plan")).toHaveCount(0);
    await expect.poll(async () => (await mirrored()).map((m) => [m.role, m.content])).toEqual([
      ["user", "Hi there"],
      ["assistant", "Hello"],
    ]);
    const [event] = await mirrored();
    expect(event).toMatchObject({ model: MODEL, mode: "kh" });
    expect(event.chat_id).toMatch(/^c-\d+-/);
    const [body] = chatRequests();
    expect(body).toMatchObject({ model: MODEL, stream: true, think: false, options: { num_predict: 16384 } });
    expect((body.messages as { role: string; content: string }[])[0]).toEqual({ role: "system", content: "Desktop prompt." });
    // The chat is stored with its derived title.
    const stored = await phone.evaluate(() => JSON.parse(localStorage.getItem("kh-mobile-chats") ?? "[]"));
    expect(stored[0].title).toBe("Hi there");
  });

  test("a bad token at start returns to pairing; a revoked memory shows its texts", async ({ velto }) => {
    const code = await startAll(velto, script([ndjson(chatLine("ok"), { done: true })]));
    await pair(code);
    await phone.evaluate(() => localStorage.setItem("kh-remote-token", "expired"));
    await phone.reload();
    await expect(phone.getByRole("button", { name: "Connect" })).toBeVisible();
    await pair(((await invoke(desktop, "remote_qr_code")) as { passcode: string }).passcode);

    await invoke(desktop, "revoke_remote_memory");
    await sendText("after revoke");
    await expect(phone.locator(".msg.assistant .bubble")).toHaveText(
      "Remote memory changed. Restart Remote Access on your desktop, then reconnect. Previously delivered data cannot be recalled.",
    );
    expect((await mirrored()).map((m) => m.role)).not.toContain("assistant");
    await phone.reload();
    await expect(phone.getByRole("heading", { name: "Remote memory changed" })).toBeVisible();
    await expect(phone.getByRole("button", { name: "Try again after restart" })).toBeVisible();
  });

  test("a 401 in mid-chat keeps the typed text as a draft", async ({ velto }) => {
    const code = await startAll(velto, script([ndjson(chatLine("ok"), { done: true })]));
    await pair(code);
    await phone.route("**/api/chat", (route) => route.fulfill({ status: 401, body: "Unauthorized" }));
    await sendText("keep this text");
    await expect(phone.getByRole("button", { name: "Connect" })).toBeVisible();
    await phone.unroute("**/api/chat");
    expect(await phone.evaluate(() => localStorage.getItem("kh-remote-draft"))).toBe("keep this text");
    const again = ((await invoke(desktop, "remote_qr_code")) as { passcode: string }).passcode;
    await pair(again);
    await expect(phone.locator("#kh-input")).toHaveValue("keep this text");
    expect(await phone.evaluate(() => localStorage.getItem("kh-remote-draft"))).toBeNull();
  });

  test("settings show the four switches as the desktop set them, and images stop at five", async ({ velto }) => {
    const code = await startAll(velto, script([], { filesystem: true, shell: true }));
    await pair(code);
    await phone.getByRole("button", { name: "Menu" }).click();
    await phone.getByRole("button", { name: "Settings" }).click();
    await expect(phone.getByText("Remote Permissions")).toBeVisible();
    const expected: [string, boolean][] = [
      ["Filesystem", true],
      ["Downloads", false],
      ["Process Control", false],
      ["Shell", true],
    ];
    for (const [label, on] of expected) {
      const box = phone.getByRole("checkbox", { name: label, exact: true });
      await expect(box).toBeDisabled();
      if (on) await expect(box).toBeChecked();
      else await expect(box).not.toBeChecked();
    }
    await expect(phone.getByText("Reach ComfyUI on the desktop and list its processes.")).toBeVisible();
    await phone.getByRole("button", { name: "Close" }).first().click();

    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
      "base64",
    );
    const files = Array.from({ length: 7 }, (_, i) => ({ name: `p${i}.png`, mimeType: "image/png", buffer: png }));
    await phone.locator("#kh-file").setInputFiles([...files, { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("x") }]);
    await expect(phone.locator(".previews .preview")).toHaveCount(5);
    await expect(phone.locator(".previews img").first()).toHaveAttribute("alt", "p0.png");
  });

  test("a coding chat's agent writes a real file, shows its cards and plan, and mirrors its answer", async ({ velto }) => {
    const code = await startAll(
      velto,
      script(
        [
          toolAnswer("", [
            { name: "todo_write", arguments: { todos: [{ content: "Write the file", status: "completed" }, { content: "Report", status: "in_progress" }] } },
            { name: "file_write", arguments: JSON.stringify({ path: "notes/phone.txt", content: "written from the phone" }) },
          ]),
          toolAnswer("Wrote notes/phone.txt."),
        ],
        { filesystem: true },
      ),
    );
    await pair(code);
    await phone.getByRole("button", { name: "Menu" }).click();
    await phone.getByRole("button", { name: "Code", exact: true }).click();
    await expect(phone.getByText("Coding Agent")).toBeVisible();
    await sendText("Write notes/phone.txt");
    await expect(phone.locator(".msg.assistant .bubble")).toHaveText("Wrote notes/phone.txt.");
    await expect(phone.locator("#kh-plan")).toContainText("PLAN 1/2");
    await expect(phone.locator(".card-action")).toHaveCount(2);
    await expect(phone.locator(".card-observation").nth(1)).toContainText("File saved");

    const written = findFile(velto.root, "phone.txt");
    expect(written).not.toBeNull();
    expect(readFileSync(written!, "utf8")).toBe("written from the phone");
    expect(written).toContain("notes");

    await expect.poll(async () => (await mirrored()).map((m) => [m.role, m.content, m.mode])).toEqual([
      ["user", "Write notes/phone.txt", "codex"],
      ["assistant", "Wrote notes/phone.txt.", "codex"],
    ]);
    const requests = chatRequests();
    expect(requests).toHaveLength(2);
    const declared = (requests[0].tools as { function: { name: string } }[]).map((t) => t.function.name);
    expect(declared).not.toContain("todo_write");
    expect(declared).not.toContain("screenshot");
    const second = requests[1].messages as { role: string; content: string }[];
    expect(second.filter((m) => m.role === "tool").map((m) => m.content)[1]).toMatch(/^File saved: /);
    // The run is kept as hidden history for the next turn.
    const stored = await phone.evaluate(() => JSON.parse(localStorage.getItem("kh-mobile-chats") ?? "[]"));
    expect(stored[0].msgs.filter((m: { hidden?: boolean }) => m.hidden).length).toBe(3);
  });

  test("a refused tool marks the Settings button", async ({ velto }) => {
    const code = await startAll(
      velto,
      script([toolAnswer("", [{ name: "file_read", arguments: { path: "x.txt" } }]), toolAnswer("I could not read it.")]),
    );
    await pair(code);
    await phone.getByRole("button", { name: "Agent", exact: true }).click();
    await expect(phone.locator("#kh-input")).toHaveAttribute("placeholder", "Give the agent a goal…");
    await sendText("Read x.txt");
    await expect(phone.locator(".msg.assistant .bubble")).toHaveText("I could not read it.");
    await expect(phone.locator(".card-observation")).toContainText("Permission denied");
    await phone.getByRole("button", { name: "Menu" }).click();
    await expect(phone.getByRole("button", { name: "Settings" })).toHaveClass(/marked/);
  });

  test("an HTML preview opened in a new tab runs sandboxed, away from the phone's storage", async ({ velto }) => {
    const html = '<!DOCTYPE html><html><body><script>let r; try { r = localStorage.getItem("kh-remote-token") ? "leak" : "empty"; } catch (e) { r = "blocked"; } document.body.textContent = "ran:" + r;</script></body></html>';
    const code = await startAll(velto, script([ndjson(chatLine("Here:\n```html\n" + html + "\n```"), { done: true })]));
    await pair(code);
    await sendText("Make a page");
    await phone.getByRole("button", { name: "Preview" }).click();
    await expect(phone.frameLocator("#kh-preview-frame").locator("body")).toHaveText("ran:blocked");
    const [tab] = await Promise.all([phoneContext.waitForEvent("page"), phone.getByRole("button", { name: "Open in new tab" }).click()]);
    await expect(tab.frameLocator("iframe").locator("body")).toHaveText("ran:blocked");
    expect(tab.url()).toMatch(/^blob:/);
    expect(await tab.evaluate(() => document.scripts.length)).toBe(0);
  });
});

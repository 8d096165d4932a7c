// Create in chat in the real browser host: a signed-in cloud account (the
// session in a private keyring), the maker's site answered by the cloud
// stand-in through Playwright's request routing, and a cloud chat model,
// scripted there, that calls create_options and create_order. Nothing is
// submitted before the order is approved; "ok." runs it to the gallery; a
// reload during the render, or a stop the cloud can no longer recall, is
// settled when the job ends. The preset workshop, mounted through the test
// harness on the same signed-in page, prices from the cloud and runs a step.
import type { Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin, type Standin } from "../src/testing/standin";
import { COMPOSER } from "./agent_helpers";
import { expect, invoke, loadHarness, test } from "./fixtures";
import { openSettings, profileScript, routeMakerSite } from "./settings_helpers";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"].every(existsSync);
const MODEL = "re-durer::velto-large";
const CHAT_ROUTE = "/api/inference/v1/chat/completions";

const sse = (data: unknown) => `data: ${JSON.stringify(data)}\n\n`;
const chunk = (delta: unknown, finish: string | null = null) => sse({ id: "c", object: "chat.completion.chunk", model: "velto-large", choices: [{ index: 0, delta, finish_reason: finish }] });
const streamed = (...pieces: string[]) => ({ raw: [...pieces, "data: [DONE]\n\n"].join(""), headers: { "Content-Type": "text/event-stream" } });
const toolCall = (name: string, args: unknown) =>
  streamed(chunk({ tool_calls: [{ index: 0, id: `call_${name}`, type: "function", function: { name, arguments: JSON.stringify(args) } }] }), chunk({}, "tool_calls"));
const said = (text: string) => streamed(chunk({ content: text }), chunk({}, "stop"));

interface Logged {
  method: string;
  path: string;
  body: string;
}
const logged = (cloud: Standin): Logged[] => cloud.lines.filter((line) => line.startsWith("request ")).map((line) => JSON.parse(line.slice("request ".length)) as Logged);

type Host = { root: string; address: string; start: (o: object) => Promise<void> };

async function signedInCloudChat(velto: Host, page: Page, routes: Record<string, unknown>, args: string[] = [], env: Record<string, string> = {}): Promise<Standin> {
  const cloud = await signedInPage(velto, page, routes, args, env);
  const picker = page.locator("[data-kh-model-picker]");
  await picker.locator("button[aria-haspopup=listbox]").click();
  await picker.locator(`[data-model="${MODEL}"]`).click({ timeout: 20_000 });
  return cloud;
}

async function signedInPage(velto: Host, page: Page, routes: Record<string, unknown>, args: string[] = [], env: Record<string, string> = {}): Promise<Standin> {
  const script = join(velto.root, "cloud.json");
  writeFileSync(script, JSON.stringify({ routes }));
  const cloud = await startStandin("cloud/server.py", { args: ["--script", script, ...args] });
  await velto.start({ onboardingDone: true, env, wrap: [KEYRING_SESSION, join(velto.root, "keyring")] });
  await routeMakerSite(page, cloud.url);
  // Cloud mode with the cloud provider switched on and Create on.
  await page.addInitScript(
    profileScript({ appMode: "cloud", createEnabled: true }, { "kh-providers": { state: { providers: { "re-durer": { enabled: true } } }, version: 2 } }),
  );
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  const session = {
    access_token: "token-e2e",
    refresh_token: "refresh-e2e",
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    token_type: "bearer",
    user: { id: "cloud-user", email: "ada@example.test" },
  };
  await invoke(page, "secret_set", { account: "re-durer-session", value: JSON.stringify(session) });
  await page.reload();
  // The account panel checks the session and reads the account's access.
  await openSettings(page, "General");
  await expect(page.locator("[data-kh-account=signed-in]")).toContainText("Signed in as ada@example.test", { timeout: 20_000 });
  await page.locator("[data-kh-header]").getByRole("button", { name: "Chat", exact: true }).click();
  await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
  return cloud;
}

async function send(page: Page, text: string): Promise<void> {
  const composer = page.getByPlaceholder(COMPOSER);
  await composer.fill(text);
  await composer.press("Enter");
}

const MODELS = {
  "GET /api/inference/v1/models": [
    { body: { object: "list", data: [{ id: "velto-large", object: "model", supportsTools: true, createInChat: true, contextLength: 131072 }] } },
  ],
};
// What the model is told when a further create_order of its reply is dropped.
const REFUSED_STOP =
  "Stop. The order was refused by the content check. Do not call create_order again in this reply and do not rephrase the request to get around the check. Tell the customer plainly that this cannot be created here.";
const PLACED_STOP =
  "Stop. You already placed an order in this reply and it is waiting for the customer's approval. Do not call create_order again. Tell the customer in their language what the order contains and what it costs in Velta-Cores.";

const storedOrders = (page: Page) =>
  page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem("KH-create-orders") ?? "{}") as { state?: { orders?: Record<string, unknown[]> } };
    return Object.values(stored.state?.orders ?? {}).flat().length;
  });

// A mono 16-bit WAV of `frames` samples of a quiet tone.
function toneWav(frames: number, rate: number): Buffer {
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8, "latin1");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "latin1");
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const ORDER_TURN = [
  toolCall("create_options", {}),
  toolCall("create_order", { items: [{ intent: "image", prompt: "a red fox in the snow" }] }),
  said("One fox picture is waiting for you on the order card."),
];

test.describe("Create in chat", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 150_000 });

  let cloud: Standin | null = null;
  test.afterEach(async () => {
    await cloud?.stop();
    cloud = null;
  });

  test("an order waits on its card, “ok.” runs it with one request id per job, reports it to the model and fills the gallery once", async ({ velto, page }, testInfo) => {
    cloud = await signedInCloudChat(velto, page, { ...MODELS, [`POST ${CHAT_ROUTE}`]: [...ORDER_TURN, said("Your fox is in the chat now.")] });

    // The Plugins menu shows Create switched on for this model.
    await page.getByRole("button", { name: "Plugins", exact: true }).click();
    await expect(page.getByRole("switch", { name: "Create", exact: true })).toHaveAttribute("aria-checked", "true");
    await page.getByRole("button", { name: "Plugins", exact: true }).click();

    await send(page, "Make me a picture of a red fox in the snow");
    const card = page.getByRole("group", { name: /^Order [0-9a-f]{8}$/ });
    await expect(card).toBeVisible({ timeout: 30_000 });
    await expect(card).toContainText("credits");
    await expect(card.getByRole("button", { name: "Approve" })).toBeVisible();
    await expect(card).toContainText("Waiting");
    const chatCalls = () => logged(cloud!).filter((request) => request.path === CHAT_ROUTE);
    await expect.poll(() => chatCalls().length).toBe(3);
    const offered = (JSON.parse(chatCalls()[0].body) as { tools: { function: { name: string } }[] }).tools.map((tool) => tool.function.name);
    expect(offered.sort()).toEqual(["create_options", "create_order"]);
    expect(logged(cloud).filter((request) => request.method === "POST" && request.path === "/api/jobs")).toEqual([]);
    await card.screenshot({ path: testInfo.outputPath("order-card-waiting.png") });

    await send(page, "ok.");
    await expect(card).toContainText("Done", { timeout: 60_000 });
    await expect(card.getByRole("button", { name: "Approve" })).toHaveCount(0);
    const jobs = logged(cloud).filter((request) => request.method === "POST" && request.path === "/api/jobs");
    expect(jobs).toHaveLength(1);
    const params = (JSON.parse(jobs[0].body) as { params: Record<string, unknown> }).params;
    expect(params.client_request_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(typeof params.max_credits).toBe("number");
    // "ok." went to the order, not to the model; the report did.
    await expect.poll(() => chatCalls().length, { timeout: 30_000 }).toBe(4);
    expect(chatCalls()[3].body).toContain("[Create report]");
    expect(chatCalls().some((request) => request.body.includes('"content":"ok."') && !request.body.includes("[Create report]"))).toBe(false);
    await expect(page.locator('[data-testid="message"][data-role="assistant"]').last()).toContainText("Your fox is in the chat now.");
    await card.screenshot({ path: testInfo.outputPath("order-card-done.png") });

    // The result is in the Create gallery, once.
    const jobId = await page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem("KH-create-orders") ?? "{}") as { state?: { orders?: Record<string, { items: { runs: { jobId?: string }[] }[] }[]> } };
      return Object.values(stored.state?.orders ?? {}).flat()[0]?.items[0]?.runs[0]?.jobId ?? null;
    });
    expect(jobId).toMatch(/^job-/);
    const galleryIds = await page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem("create-store") ?? "{}") as { state?: { gallery?: { jobId?: string }[] } };
      return (stored.state?.gallery ?? []).map((item) => item.jobId);
    });
    expect(galleryIds).toEqual([jobId]);
  });

  test("a reload while the job renders leaves the order interrupted, and it is settled when the job ends", async ({ velto, page }) => {
    // The job answers "running" for its first reads and has finished by the sixth.
    cloud = await signedInCloudChat(velto, page, { ...MODELS, [`POST ${CHAT_ROUTE}`]: [...ORDER_TURN, said("It is rendering.")] }, ["--polls-to-finish", "6"]);
    await send(page, "Make me a picture of a red fox in the snow");
    const card = page.getByRole("group", { name: /^Order [0-9a-f]{8}$/ });
    await expect(card.getByRole("button", { name: "Approve" })).toBeVisible({ timeout: 30_000 });
    await card.getByRole("button", { name: "Approve" }).click();
    await expect(card).toContainText("Rendering…", { timeout: 30_000 });

    await page.reload();
    await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
    const after = page.getByRole("group", { name: /^Order [0-9a-f]{8}$/ });
    await expect(after).toContainText("Interrupted by a reload.");
    await expect(after).toContainText("Done", { timeout: 60_000 });
    // Every item finished: the order is done and the reload's note is gone.
    await expect(after).not.toContainText("Interrupted by a reload.");
    expect(logged(cloud).filter((request) => request.method === "POST" && request.path === "/api/jobs")).toHaveLength(1);
  });

  test("“stop” while the job renders and the cloud cannot recall it: stopped too late, then settled when it finishes", async ({ velto, page }) => {
    cloud = await signedInCloudChat(
      velto,
      page,
      { ...MODELS, [`POST ${CHAT_ROUTE}`]: [...ORDER_TURN, said("Stopped.")], "POST /api/jobs/*": [{ body: { ok: true, refunded: false } }] },
      ["--polls-to-finish", "6"],
    );
    await send(page, "Make me a picture of a red fox in the snow");
    const card = page.getByRole("group", { name: /^Order [0-9a-f]{8}$/ });
    await expect(card.getByRole("button", { name: "Approve" })).toBeVisible({ timeout: 30_000 });
    await card.getByRole("button", { name: "Approve" }).click();
    await expect(card).toContainText("Rendering…", { timeout: 30_000 });
    await send(page, "stop");
    await expect(card).toContainText("Stopped too late: it was already rendering.", { timeout: 30_000 });
    expect(logged(cloud).filter((request) => request.method === "POST" && request.path.endsWith("/cancel"))).toHaveLength(1);
    await expect(card).toContainText("Your stop came after item 1 had started rendering. It finished and was charged.", { timeout: 60_000 });
  });

  test("a prompt the content check blocks makes no order, and the reply's next create_order is dropped with the stop", async ({ velto, page }) => {
    const blocked = { items: [{ intent: "image", prompt: "an xxx poster of two actors" }] };
    const rephrased = { items: [{ intent: "image", prompt: "a daring poster of two actors" }] };
    cloud = await signedInCloudChat(velto, page, {
      ...MODELS,
      [`POST ${CHAT_ROUTE}`]: [toolCall("create_order", blocked), toolCall("create_order", rephrased), said("I cannot make that picture here.")],
    });
    await send(page, "Make an xxx poster of two actors");
    await expect(page.locator('[data-testid="message"][data-role="assistant"]').last()).toContainText("I cannot make that picture here.", { timeout: 30_000 });
    const chatCalls = logged(cloud).filter((request) => request.path === CHAT_ROUTE);
    expect(chatCalls).toHaveLength(3);
    // The refusal went back to the model as the tool's answer; the rephrased order never ran, the stop went instead.
    expect(chatCalls[1].body).toContain("Your account's content policy blocked this prompt.");
    expect(chatCalls[2].body).toContain(JSON.stringify(REFUSED_STOP));
    await expect(page.getByRole("group", { name: /^Order [0-9a-f]{8}$/ })).toHaveCount(0);
    expect(await storedOrders(page)).toBe(0);
    expect(logged(cloud).filter((request) => request.path.startsWith("/api/jobs") && request.method === "POST")).toEqual([]);
  });

  test("after an order is placed, a second create_order in the same reply is dropped with the stop and no second card", async ({ velto, page }) => {
    const second = { items: [{ intent: "image", prompt: "a grey wolf in the snow" }] };
    cloud = await signedInCloudChat(velto, page, {
      ...MODELS,
      [`POST ${CHAT_ROUTE}`]: [...ORDER_TURN.slice(0, 2), toolCall("create_order", second), said("One fox picture is waiting for you on the order card.")],
    });
    await send(page, "Make me a picture of a red fox in the snow");
    await expect(page.locator('[data-testid="message"][data-role="assistant"]').last()).toContainText("waiting for you", { timeout: 30_000 });
    const chatCalls = logged(cloud).filter((request) => request.path === CHAT_ROUTE);
    expect(chatCalls).toHaveLength(4);
    expect(chatCalls[3].body).toContain(JSON.stringify(PLACED_STOP));
    await expect(page.getByRole("group", { name: /^Order [0-9a-f]{8}$/ })).toHaveCount(1);
    expect(await storedOrders(page)).toBe(1);
    expect(logged(cloud).filter((request) => request.method === "POST" && request.path === "/api/jobs")).toEqual([]);
  });

  test("a speech WAV card is spoken by the cloud and saved with the length the cloud sent", async ({ velto, page }) => {
    // 0.75 s at 24 kHz from the cloud; the page may decode it at its own rate.
    const spoken = toneWav(18_000, 24_000);
    const target = join(velto.root, "hello.wav");
    const answers = join(velto.root, "answers.jsonl");
    writeFileSync(answers, `${JSON.stringify(target)}\n`);
    const card = "Here it is:\n\n```file:hello.wav\n" + JSON.stringify({ speech: "Hello there." }) + "\n```\n";
    cloud = await signedInCloudChat(
      velto,
      page,
      {
        ...MODELS,
        [`POST ${CHAT_ROUTE}`]: [said(card)],
        "POST /api/speech": [{ raw_b64: spoken.toString("base64"), headers: { "Content-Type": "audio/wav" } }],
      },
      [],
      { KH_DIALOG_ANSWERS: answers },
    );
    await send(page, "Say hello there as a WAV file");
    const fileCard = page.locator('[data-testid="message"][data-role="assistant"]').last().locator(".md-file-card");
    await fileCard.getByRole("button", { name: "Download", exact: true }).click({ timeout: 30_000 });
    await expect.poll(() => existsSync(target), { timeout: 30_000 }).toBe(true);
    await expect(fileCard.locator(".md-file-status")).toHaveText("");
    const speech = logged(cloud).filter((request) => request.path === "/api/speech");
    expect(speech.map((request) => JSON.parse(request.body))).toEqual([{ text: "Hello there." }]);
    const read = execFileSync("/usr/bin/python3", ["-c", "import json, sys, wave\nw = wave.open(sys.argv[1])\nprint(json.dumps([w.getnchannels(), w.getsampwidth(), w.getnframes() / w.getframerate()]))", target], { encoding: "utf8" });
    const [channels, width, seconds] = JSON.parse(read) as number[];
    expect([channels, width]).toEqual([1, 2]);
    expect(seconds).toBeCloseTo(0.75, 2);
  });

  test.describe("with the test harness", () => {
    test.use({ bypassCSP: true });
    test("the preset workshop prices the typed words from the cloud and Generate runs the step into the gallery", async ({ velto, page, harnessCode }) => {
      const offered = [
        { id: "preset-qwen3-tts", label: "Qwen3 TTS", kind: "audio", quote_required: true },
        { id: "infinitetalk", label: "InfiniteTalk", kind: "video", quote_required: true },
      ];
      cloud = await signedInPage(velto, page, {
        ...MODELS,
        // The first catalogue read fails and the stored one stays; the second brings the studio models.
        "GET /api/jobs/catalog": [{ status: 500, body: { error: "catalogue down" } }, { body: { models: offered } }],
      });
      await loadHarness(page, harnessCode);
      const catalogue = () => page.evaluate(() => (window as any).__veltoE2E.useCloudCatalogStore.getState().models.map((model: { id: string }) => model.id));
      const before = await catalogue();
      expect(await page.evaluate(() => (window as any).__veltoE2E.refreshCatalog())).toBe(false);
      expect(await catalogue()).toEqual(before);
      expect(await page.evaluate(() => (window as any).__veltoE2E.refreshCatalog())).toBe(true);
      expect(await catalogue()).toEqual(["preset-qwen3-tts", "infinitetalk"]);

      await page.evaluate(() => {
        const host = document.createElement("div");
        host.id = "workshop-host";
        host.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:1000;background:#111";
        document.body.appendChild(host);
        (window as any).__veltoE2E.mountPresetWorkshop(host, "talking-avatar");
      });
      const workshop = page.locator("#workshop-host");
      await workshop.locator("textarea").fill("Hello there.");
      await expect(workshop).toContainText("42 credits", { timeout: 20_000 });
      const quotes = logged(cloud).filter((request) => request.path === "/api/jobs/studio-quote");
      expect(quotes).toHaveLength(1);
      expect(quotes[0].body).toContain("Hello there.");

      await workshop.getByRole("button", { name: "Generate", exact: true }).click();
      await expect(workshop).toContainText("Saved to your gallery", { timeout: 60_000 });
      const jobs = logged(cloud).filter((request) => request.method === "POST" && request.path === "/api/jobs");
      expect(jobs).toHaveLength(1);
      const params = (JSON.parse(jobs[0].body) as { params: Record<string, unknown> }).params;
      expect(params).toMatchObject({ max_credits: 42, label: "Talking Avatar · Create the voice" });
      expect(params.client_request_id).toEqual(expect.any(String));
      await expect.poll(() => logged(cloud!).filter((request) => request.path === "/api/jobs/quota").length).toBeGreaterThan(0);
      const gallery = await page.evaluate(() => (window as any).__veltoE2E.useCreateStore.getState().gallery.map((item: { jobId?: string }) => item.jobId));
      expect(gallery).toHaveLength(1);
      expect(gallery[0]).toMatch(/^job-/);
    });
  });
});

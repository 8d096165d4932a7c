// The Studio's Clone shelf in the real browser host, one case per family of
// apps: signed in through the hosted-database stand-in in a private keyring,
// the maker's cloud answered by the cloud stand-in (scripted per case), and
// the outside services (Wikipedia, Semantic Scholar, a Space) answered by
// stand-ins through request routing on the browser context, so that the
// Studio frame's requests are routed too.
import type { FrameLocator, Page, Route } from "@playwright/test";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, test } from "./fixtures";
import { MAKER_SITE, profileScript } from "./settings_helpers";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"].every(existsSync);
const HOSTED_DB = "https://db.velto.example";

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "authorization, content-type, apikey, accept, x-velto-app, x-studio-key, x-studio-token",
  "access-control-allow-methods": "GET, POST, PUT, OPTIONS",
};

/** A streamed answer of the inference API, as the cloud stand-in's script writes it. */
function sse(text: string) {
  const chunk = JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] });
  return { status: 200, headers: { "Content-Type": "text/event-stream" }, raw: `data: ${chunk}\n\ndata: [DONE]\n\n` };
}
function single(text: string) {
  return { status: 200, body: { choices: [{ index: 0, message: { role: "assistant", content: text } }] } };
}

type CloudAnswer = Record<string, unknown>;

test.describe("Studio Clone shelf", () => {
  test.skip(!keyringAvailable, "needs dbus, gnome-keyring and secret-tool");
  test.describe.configure({ timeout: 150_000 });

  let db: Standin | undefined;
  let cloud: Standin | undefined;
  let search: Standin | undefined;
  let scholar: Standin | undefined;
  test.afterEach(async () => {
    await scholar?.stop();
    scholar = undefined;
    await search?.stop();
    await cloud?.stop();
    await db?.stop();
    search = cloud = db = undefined;
  });

  async function sessionFromStandin(): Promise<Record<string, unknown>> {
    const verifier = "e2e-verifier-".padEnd(48, "x");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const query = new URLSearchParams({ provider: "google", redirect_to: "http://127.0.0.1:9/callback", code_challenge: challenge, code_challenge_method: "s256" });
    const authorize = await fetch(`${db!.url}/auth/v1/authorize?${query}`, { redirect: "manual" });
    const code = new URL(authorize.headers.get("location")!).searchParams.get("code")!;
    const token = await fetch(`${db!.url}/auth/v1/token?grant_type=pkce`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
    });
    expect(token.status).toBe(200);
    return (await token.json()) as Record<string, unknown>;
  }

  const forward = (target: () => string) => async (route: Route) => {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(request.url());
    const response = await route.fetch({ url: `${target()}${url.pathname}${url.search}` }).catch(() => null);
    if (!response) return route.abort().catch(() => undefined);
    await route.fulfill({ response, headers: { ...response.headers(), ...CORS } }).catch(() => undefined);
  };

  type Velto = { root: string; address: string; start: (o: object) => Promise<void> };

  /** The App signed in, with the Studio open and the cloud stand-in answering `routes` from its script. */
  async function signedInStudio(velto: Velto, page: Page, routes: Record<string, CloudAnswer[]>): Promise<FrameLocator> {
    const script = join(velto.root, "cloud-script.json");
    writeFileSync(script, JSON.stringify({ routes }));
    db = await startStandin("hosted_db/server.py", { args: ["--user-id", "studio-e2e"] });
    cloud = await startStandin("cloud/server.py", { args: ["--script", script] });
    const wiki = join(velto.root, "search-script.json");
    const pages = { "7": { index: 1, title: "Red fox", extract: "The red fox is the largest of the true foxes.", fullurl: "https://en.wikipedia.org/wiki/Red_fox" } };
    writeFileSync(wiki, JSON.stringify({ routes: { "/w/api.php": [{ status: 200, json: { query: { pages } } }] } }));
    search = await startStandin("search/server.py", { args: ["--script", wiki] });
    await velto.start({ onboardingDone: true, wrap: [KEYRING_SESSION, join(velto.root, "keyring")] });
    const context = page.context();
    await context.route(`${MAKER_SITE}/**`, forward(() => cloud!.url));
    await context.route(`${HOSTED_DB}/**`, forward(() => db!.url));
    await context.route("https://en.wikipedia.org/**", forward(() => search!.url));
    await page.setViewportSize({ width: 1280, height: 1100 });
    await page.addInitScript(profileScript());
    await page.goto(velto.address);
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    await invoke(page, "secret_set", { account: "re-durer-session", value: JSON.stringify(await sessionFromStandin()) });
    await page.reload();
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    await page.locator("[data-kh-header]").getByRole("button", { name: "Studio", exact: true }).click();
    return page.frameLocator("iframe[title='Velto Studio']");
  }

  /** The signed-in Studio on its Clone tab with `app` opened; `chat` scripts the inference answers. */
  async function openCloneApp(velto: Velto, page: Page, app: string, chat: CloudAnswer[] = []): Promise<FrameLocator> {
    const studio = await signedInStudio(velto, page, chat.length ? { "POST /api/inference/v1/chat/completions": chat } : {});
    // Pointer clicks inside the frame land beside their target in headless
    // Chromium, so the controls' click events are dispatched directly.
    await studio.getByRole("tab", { name: "Clone" }).dispatchEvent("click");
    await expect(studio.getByPlaceholder("Search 100 tools")).toBeVisible();
    await studio.locator(`[data-app="${app}"] button`).dispatchEvent("click");
    await expect(studio.locator(".app-body")).toBeVisible();
    return studio;
  }

  const chatCalls = () => cloud!.lines.filter((line) => line.startsWith("request ") && line.includes("/api/inference/v1/chat/completions"));

  test("a chat clone answers from Wikipedia sources through the free cloud models", async ({ velto, page }) => {
    const studio = await openCloneApp(velto, page, "chatgpt");
    await expect(studio.locator('select[aria-label="Model"] option')).toHaveText(["velto-flash", "velto-large"]);
    await studio.locator('select[aria-label="Mode"]').selectOption({ label: "Search the web" });
    await studio.getByLabel("Message").fill("Tell me about red foxes");
    await studio.getByLabel("Message").press("Enter");
    await expect(studio.locator(".msg.assistant .content")).toHaveText("Hello from the cloud.");
    const request = JSON.parse(chatCalls()[0].slice("request ".length));
    expect(request.headers["x-velto-app"] ?? request.headers["X-Velto-App"]).toBe("apps");
    expect(JSON.parse(request.body).messages[0].content).toContain("[1] Red fox (en.wikipedia.org)");
    await expect(studio.locator(".chat-side .chat-title")).toHaveText(["Tell me about red foxes"]);
  });

  test("with a Brave key saved, a chat clone cites Brave's results, and an address that is not a web page is no link", async ({ velto, page }) => {
    const results = [
      { title: "Red fox - <strong>Facts</strong>", description: "The red fox is the largest of the true foxes.", url: "https://foxes.example/red" },
      { title: "Trap", description: "Not a page.", url: "javascript:alert(1)" },
    ];
    const studio = await signedInStudio(velto, page, {
      "GET /api/studio/brave/res/v1/web/search": [{ status: 200, body: { web: { results } } }],
      "POST /api/inference/v1/chat/completions": [sse("Foxes are canids [1], see also [2].")],
    });
    await studio.getByRole("tab", { name: "Clone" }).dispatchEvent("click");
    await studio.locator('[data-app="answer"] button').dispatchEvent("click");
    // The key box of the answer engine holds the Brave key every app shares.
    await studio.getByLabel("Sources").selectOption("brave");
    const box = studio.locator("[data-service=brave]");
    await box.getByLabel("Your Brave Search key").fill("brv-e2e");
    await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
    await expect(box.getByRole("status")).toContainText("Saved on this device.");
    await studio.getByRole("button", { name: "Back" }).dispatchEvent("click");
    await studio.locator('[data-app="chatgpt"] button').dispatchEvent("click");

    await studio.locator('select[aria-label="Mode"]').selectOption({ label: "Search the web" });
    await studio.getByLabel("Message").fill("Tell me about red foxes");
    await studio.getByLabel("Message").press("Enter");
    const answer = studio.locator(".msg.assistant .content");
    await expect(answer).toContainText("Foxes are canids");
    await expect(answer.getByRole("link", { name: "[1]" })).toHaveAttribute("href", "https://foxes.example/red");
    await expect(answer.getByRole("link")).toHaveCount(1);
    await expect(answer).toContainText("[2]");
    const search = cloud!.lines.filter((line) => line.startsWith("request ") && line.includes("/api/studio/brave/res/v1/web/search")).map((line) => JSON.parse(line.slice("request ".length)));
    expect(search).toHaveLength(1);
    expect(search[0].path).toContain("q=Tell%20me%20about%20red%20foxes&count=7");
    expect(search[0].headers["x-studio-key"] ?? search[0].headers["X-Studio-Key"]).toBe("brv-e2e");
    const body = JSON.parse(JSON.parse(chatCalls()[0].slice("request ".length)).body);
    expect(body.messages[0].content).toContain("[1] Red fox - Facts (foxes.example)");
  });

  test('"//VELTO " in a chat clone summons the companion into the Studio and is not sent to the model', async ({ velto, page }) => {
    const studio = await openCloneApp(velto, page, "claude");
    await studio.getByLabel("Message").fill("  //VELTO ");
    await studio.getByLabel("Message").press("Enter");
    const companion = page.locator('[data-velto-companion="studio"]');
    await expect(companion.getByRole("status")).toHaveText("Velto here. I'll hang out in this chat. Tap me and I'll go home.");
    expect(await page.evaluate(() => localStorage.getItem("velto-companion-chat"))).toBe("studio");
    expect(chatCalls()).toHaveLength(0);
  });

  test("a model tool streams its answer and offers its downloads", async ({ velto, page }) => {
    const studio = await openCloneApp(velto, page, "flashcards", [sse("Q: What makes sugar in leaves?\nA: Photosynthesis.")]);
    await studio.getByRole("button", { name: "Create" }).dispatchEvent("click");
    await expect(studio.locator(".app-body .status")).toHaveText('Fill in "Notes or topic" first.');
    await studio.getByLabel("Notes or topic").fill("Photosynthesis");
    await studio.getByRole("button", { name: "Create" }).dispatchEvent("click");
    await expect(studio.getByRole("button", { name: "Download CSV" })).toBeVisible();
    await expect(studio.locator(".app-body .answer")).toContainText("Photosynthesis.");
    const body = JSON.parse(JSON.parse(chatCalls()[0].slice("request ".length)).body);
    expect(body.messages[1].content).toBe("Make 10 flashcards at University level from this:\nPhotosynthesis");
  });

  test("Infinite Craft asks the model once for the same pair in either order", async ({ velto, page }) => {
    const studio = await openCloneApp(velto, page, "infinite-craft", [single("♨️ Steam")]);
    const item = (name: string) => studio.locator(".craft-items button", { hasText: name });
    await item("Water").dispatchEvent("click");
    await item("Fire").dispatchEvent("click");
    await expect(studio.locator(".app-body .status")).toHaveText("New: ♨️ Steam");
    await item("Fire").dispatchEvent("click");
    await item("Water").dispatchEvent("click");
    await expect(studio.locator(".app-body .status")).toHaveText("You got ♨️ Steam again.");
    expect(chatCalls()).toHaveLength(1);
  });

  test("the paper finder says when the search is busy", async ({ velto, page }) => {
    // Semantic Scholar's stand-in, refusing every search as rate limited.
    scholar = await startStandin("semantic_scholar/server.py", { args: ["--rate-limit", "0"] });
    await page.context().route("https://api.semanticscholar.org/**", forward(() => scholar!.url));
    const studio = await openCloneApp(velto, page, "papers");
    await studio.getByLabel("Question").fill("sleep and memory");
    await studio.getByRole("button", { name: "Find papers" }).dispatchEvent("click");
    await expect(studio.getByText("The paper search is busy right now. Wait a few seconds and try again.")).toBeVisible();
  });

  test("call practice plays the agent of the script, and scoring waits for a conversation", async ({ velto, page }) => {
    const studio = await openCloneApp(velto, page, "callpractice", [single("**Hi**, this is Sam from Brightside Dental.")]);
    await studio.getByRole("button", { name: "Score this call" }).dispatchEvent("click");
    await expect(studio.locator(".app-body .status")).toHaveText("Have a short conversation first.");
    await studio.getByRole("button", { name: "Start the call" }).dispatchEvent("click");
    await expect(studio.locator(".call-turn")).toHaveText(["Customer: (The customer picks up the phone.) Hello?", "Agent: Hi, this is Sam from Brightside Dental."]);
    const body = JSON.parse(JSON.parse(chatCalls()[0].slice("request ".length)).body);
    expect(body.stream).toBe(false);
    expect(body.messages[0].content).toContain("Brightside Dental");
  });

  test("a previewable artifact falls back to the local sandboxed frame, whose script cannot reach the App", async ({ velto, page }) => {
    const page_ = "<!doctype html><html><head><title>Probe</title></head><body><h1>Probe page</h1><script>try { document.body.dataset.reach = String(parent.localStorage.length); } catch (e) { document.body.dataset.reach = 'blocked'; }</script></body></html>";
    const studio = await openCloneApp(velto, page, "claude", [sse("Here it is:\n```html\n" + page_ + "\n```")]);
    await studio.getByLabel("Message").fill("Make a probe page");
    await studio.getByLabel("Message").press("Enter");
    await studio.locator(".artifacts button", { hasText: "Probe" }).dispatchEvent("click");
    // The maker's sandbox page does not answer here (the stand-in has none): the local frame after 3.5 s.
    const local = studio.locator(".artifact-panel iframe[sandbox]");
    await expect(local).toHaveAttribute("sandbox", "allow-scripts allow-forms allow-modals", { timeout: 10_000 });
    const preview = studio.frameLocator(".artifact-panel iframe[sandbox]");
    await expect(preview.getByRole("heading", { name: "Probe page" })).toBeVisible();
    // Whether the App's script policy stops the probe or the sandbox's opaque
    // origin refuses it, the App's storage is never read.
    await expect(preview.locator("script")).toBeAttached();
    await expect(preview.locator("body")).not.toHaveAttribute("data-reach", /^\d+$/);
  });

  test("a Krea picture runs to done through the relay with the key from the keychain", async ({ velto, page }) => {
    const studio = await signedInStudio(velto, page, {
      "POST /api/studio/krea/generate/image/krea/krea-3": [{ status: 200, body: { job_id: "kj1" } }],
      "GET /api/studio/krea/jobs/kj1": [{ status: 200, body: { status: "processing" } }, { status: 200, body: { status: "completed", result: { urls: ["https://files.example/cat.png"] } } }],
    });
    const box = studio.locator("[data-service=krea]");
    await box.getByLabel("Your Krea key").fill("kr-e2e-relay");
    await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
    await expect(box.getByRole("status")).toContainText("Saved on this device.");
    expect(await page.evaluate(() => JSON.stringify({ ...localStorage }))).not.toContain("kr-e2e-relay");
    // In the system keychain instead, under the Studio's own account.
    const lookup = () =>
      spawnSync("secret-tool", ["lookup", "service", "zez.erudidi.dadavivizeve", "account", "studio-krea"], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: readFileSync(join(velto.root, "keyring", "bus-address"), "utf8") },
      }).stdout.toString();
    await expect.poll(lookup).toBe("kr-e2e-relay");
    await studio.getByLabel("Describe it").fill("a ginger cat on a windowsill");
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(studio.getByRole("link", { name: "Open / save" })).toHaveAttribute("href", "https://files.example/cat.png", { timeout: 30_000 });
    const relayCalls = cloud!.lines.filter((line) => line.startsWith("request ") && line.includes("/api/studio/krea/"));
    expect(relayCalls.length).toBeGreaterThanOrEqual(2);
    for (const line of relayCalls) {
      const headers = JSON.parse(line.slice("request ".length)).headers as Record<string, string>;
      expect(headers["x-studio-key"] ?? headers["X-Studio-Key"]).toBe("kr-e2e-relay");
    }
  });

  test("the 41st job pushes out the oldest, and a run cut off by a reload says so", async ({ velto, page }) => {
    // Forty finished jobs from earlier, newest first.
    const earlier = Array.from({ length: 40 }, (_, i) => ({
      id: `jold${i}`, engine: "krea-3", label: "Krea", prompt: `earlier ${i}`, status: "done", progress: 100,
      result: { kind: "image", url: `https://files.example/${i}.png` },
    }));
    await page.addInitScript((jobs) => {
      if (localStorage.getItem("e2e-jobs-seeded")) return;
      localStorage.setItem("e2e-jobs-seeded", "1");
      localStorage.setItem("velto-studio-jobs", JSON.stringify(jobs));
    }, earlier);
    const studio = await signedInStudio(velto, page, {
      "POST /api/studio/krea/generate/image/krea/krea-3": [{ status: 200, body: { job_id: "kj-slow" } }],
      "GET /api/studio/krea/jobs/kj-slow": [{ status: 200, body: { status: "processing" } }],
    });
    const jobs = studio.locator("section.jobs .job");
    await expect(jobs).toHaveCount(40);
    const box = studio.locator("[data-service=krea]");
    await box.getByLabel("Your Krea key").fill("kr-e2e-slow");
    await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
    await expect(box.getByRole("status")).toContainText("Saved on this device.");
    await studio.getByLabel("Describe it").fill("a lighthouse at dusk");
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(jobs.first()).toHaveClass(/running/);
    await expect(jobs).toHaveCount(40);
    await expect(studio.locator('[data-job="jold39"]')).toHaveCount(0);
    await expect(studio.locator('[data-job="jold38"]')).toHaveCount(1);

    await page.reload();
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    await page.locator("[data-kh-header]").getByRole("button", { name: "Studio", exact: true }).click();
    await expect(jobs.first()).toHaveClass(/error/);
    await expect(jobs.first().locator(".error")).toHaveText("Interrupted. Run it again.");
    await expect(jobs.first().locator(".prompt")).toHaveText("a lighthouse at dusk");
  });

  test("a relay call answered 401 asks the App for a session, which sends a new one", async ({ velto, page }) => {
    await page.addInitScript(() => {
      const got: string[] = ((window as unknown as { __got: string[] }).__got = []);
      window.addEventListener("message", (event) => got.push(event.data && event.data.type));
    });
    const studio = await signedInStudio(velto, page, {
      "POST /api/studio/krea/generate/image/krea/krea-3": [{ status: 401, body: { error: "not signed in" } }],
    });
    const received = async (type: string) =>
      (await page
        .frame({ url: /\/studio\/index\.html/ })
        ?.evaluate((t) => (window as unknown as { __got: string[] }).__got.filter((g) => g === t).length, type)
        .catch(() => 0)) ?? 0;
    const sentToApp = (type: string) => page.evaluate((t) => (window as unknown as { __got: string[] }).__got.filter((g) => g === t).length, type);
    await expect.poll(() => received("velto-auth")).toBeGreaterThan(0);
    const box = studio.locator("[data-service=krea]");
    await box.getByLabel("Your Krea key").fill("kr-e2e-401");
    await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
    await expect(box.getByRole("status")).toContainText("Saved on this device.");
    const authsBefore = await received("velto-auth");
    const readyBefore = await sentToApp("velto-studio-ready");
    await studio.getByLabel("Describe it").fill("a paper boat");
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(studio.locator("section.jobs .job").first()).toHaveClass(/error/, { timeout: 20_000 });
    await expect.poll(() => sentToApp("velto-studio-ready")).toBe(readyBefore + 1);
    await expect.poll(() => received("velto-auth")).toBeGreaterThan(authsBefore);
  });

  test("Hi3D texturing needs a GLB link, and sends the link without a picture", async ({ velto, page }) => {
    const studio = await signedInStudio(velto, page, {
      "POST /api/studio/hi3d/open-api/v1/auth/token": [{ status: 200, body: { data: { accessToken: "h3-access" } } }],
      "POST /api/studio/hi3d/open-api/v1/submit-task": [{ status: 200, body: { data: { task_id: "h3task" } } }],
      "GET /api/studio/hi3d/open-api/v1/query-task": [{ status: 200, body: { data: { state: "success", url: "https://files.example/textured.glb" } } }],
    });
    await studio.getByRole("tab", { name: "3D", exact: true }).dispatchEvent("click");
    await studio.getByLabel("Tool").selectOption({ label: "Hi3D · Picture to 3D" });
    const box = studio.locator("[data-service=hi3d]");
    await box.getByLabel("Your Hi3D key").fill("client-e2e:secret-e2e");
    await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
    await expect(box.getByRole("status")).toContainText("Saved on this device.");
    await studio.getByLabel("Make").selectOption({ label: "Texture an existing model" });
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(studio.getByText("Paste the link to your GLB model (texture-only needs one).")).toBeVisible({ timeout: 20_000 });
    const submits = () => cloud!.lines.filter((line) => line.startsWith("request ") && line.includes("/open-api/v1/submit-task"));
    expect(submits()).toHaveLength(0);

    await studio.getByLabel("GLB link").fill("https://models.example/chair.glb");
    await studio.getByLabel("GLB link").dispatchEvent("change"); // as leaving the box does
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(studio.getByRole("link", { name: "GLB" }).first()).toHaveAttribute("href", "https://files.example/textured.glb", { timeout: 30_000 });
    const submit = JSON.parse(submits()[0].slice("request ".length));
    expect(submit.headers["x-studio-token"] ?? submit.headers["X-Studio-Token"]).toBe("h3-access");
    expect(submit.body).toMatch(/name="request_type"\r\n\r\n2\r\n/);
    expect(submit.body).toMatch(/name="mesh_url"\r\n\r\nhttps:\/\/models\.example\/chair\.glb\r\n/);
    expect(submit.body).not.toContain('name="images"');
  });

  test("Meshy text to 3D runs the preview, then the refine; without textures it stops after the preview", async ({ velto, page }) => {
    const task = (id: string, glb: string) => ({ status: 200, body: { id, status: "SUCCEEDED", progress: 100, model_urls: { glb } } });
    const studio = await signedInStudio(velto, page, {
      "POST /api/studio/meshy/openapi/v2/text-to-3d": [{ status: 200, body: { result: "pre1" } }, { status: 200, body: { result: "ref1" } }, { status: 200, body: { result: "pre2" } }],
      "GET /api/studio/meshy/openapi/v2/text-to-3d/*": [task("pre1", "https://files.example/pre.glb"), task("ref1", "https://files.example/refined.glb"), task("pre2", "https://files.example/plain.glb")],
    });
    await studio.getByRole("tab", { name: "3D", exact: true }).dispatchEvent("click");
    const box = studio.locator("[data-service=meshy]");
    await box.getByLabel("Your Meshy key").fill("msy-e2e");
    await box.getByRole("button", { name: "Save" }).dispatchEvent("click");
    await expect(box.getByRole("status")).toContainText("Saved on this device.");
    await studio.getByLabel("Describe it").fill("a small wooden boat");
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(studio.getByRole("link", { name: "GLB" }).first()).toHaveAttribute("href", "https://files.example/refined.glb", { timeout: 40_000 });

    await studio.locator("label.field", { hasText: "Add textures" }).locator("input").dispatchEvent("click");
    await studio.getByLabel("Describe it").fill("a plain cube");
    await studio.getByRole("button", { name: "Generate" }).dispatchEvent("click");
    await expect(studio.getByRole("link", { name: "GLB" }).first()).toHaveAttribute("href", "https://files.example/plain.glb", { timeout: 40_000 });
    const posts = cloud!.lines.filter((line) => line.startsWith("request ") && line.includes('"POST"') && line.includes("/openapi/v2/text-to-3d"));
    const modes = posts.map((line) => JSON.parse(JSON.parse(line.slice("request ".length)).body).mode);
    expect(modes).toEqual(["preview", "refine", "preview"]);
  });

  test("the Humanizer rewrites and reports the stock phrases", async ({ velto, page }) => {
    const studio = await openCloneApp(velto, page, "humanizer", [single("We look at the details together.")]);
    await studio.getByLabel("Your text").fill("Let us delve into the rich tapestry of details.");
    await studio.getByRole("button", { name: "Make it sound natural" }).dispatchEvent("click");
    await expect(studio.getByText("Stock phrases spotted in your draft: ", { exact: false })).toContainText("delve");
    await expect(studio.getByText("None left in the rewrite.", { exact: false })).toBeVisible();
  });
});

test("local apps work without an account: the loan calculator, the focus timer and an open-model frame", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.context().route("https://*.hf.space/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>Space</title><h1>Space stand-in</h1>" }),
  );
  await page.setViewportSize({ width: 1280, height: 1100 });
  await page.addInitScript(profileScript());
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  await page.locator("[data-kh-header]").getByRole("button", { name: "Studio", exact: true }).click();
  const studio = page.frameLocator("iframe[title='Velto Studio']");
  await studio.getByRole("tab", { name: "Clone" }).dispatchEvent("click");
  const open = async (id: string) => {
    await studio.locator(`[data-app="${id}"] button`).dispatchEvent("click");
    await expect(studio.locator(".app-body")).toBeVisible();
  };
  const back = () => studio.getByRole("button", { name: "Back" }).dispatchEvent("click");

  await open("loan");
  const rate = studio.locator("label.field", { hasText: "Yearly rate" }).locator("input");
  await rate.fill("0");
  await rate.dispatchEvent("input");
  await expect(studio.locator(".calc-result")).toContainText("Monthly payment: 694.44");
  await back();

  await open("pomodoro");
  await expect(studio.locator(".timer-clock")).toHaveText("25:00");
  await studio.getByRole("button", { name: "Short break" }).dispatchEvent("click");
  await expect(studio.locator(".timer-clock")).toHaveText("05:00");
  await back();

  await open("open-trellis");
  await expect(studio.getByText("These run on free shared GPUs", { exact: false })).toBeVisible();
  await expect(studio.getByRole("link", { name: "Open in browser" })).toHaveAttribute("href", "https://trellis-community-trellis.hf.space/?__theme=dark");
  await expect(studio.frameLocator("iframe.space-frame").getByRole("heading", { name: "Space stand-in" })).toBeVisible();
});

test("each Studio tab, for review", async ({ velto, page }, testInfo) => {
  await velto.start({ onboardingDone: true });
  await page.setViewportSize({ width: 1280, height: 1100 });
  await page.addInitScript(profileScript());
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  await page.locator("[data-kh-header]").getByRole("button", { name: "Studio", exact: true }).click();
  const studio = page.frameLocator("iframe[title='Velto Studio']");
  for (const name of ["Images", "Edit", "Video", "3D", "3D tools", "Agents", "Chat AIs", "Clone"]) {
    const tab = studio.getByRole("tab", { name, exact: true });
    await tab.dispatchEvent("click");
    await expect(tab).toHaveAttribute("aria-selected", "true");
    await page.screenshot({ path: testInfo.outputPath(`studio-${name.replace(/\W+/g, "-").toLowerCase()}.png`) });
  }
});

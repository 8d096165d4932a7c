// The "Voice & Remote" tab in the real browser host: the speech engines and
// Chromium's fake microphone; the local API against its real server in a
// private network with a private keyring; Remote Access with a device paired
// to the real remote-access server.
import { chromium, type Browser, type Page } from "@playwright/test";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM_ARGS, expect, freshProfile, invoke, test, type VeltoHost } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { openSection, openSettings, profileScript } from "./settings_helpers";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"].every(existsSync);
const FAKE_MEDIA = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"];

async function openVoiceTab(page: Page, address: string): Promise<void> {
  // Tall enough that each section's screenshot shows it whole.
  await page.setViewportSize({ width: 1280, height: 1800 });
  await page.addInitScript(profileScript());
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
  await openSettings(page, "Voice & Remote");
}

test.describe("Speech", () => {
  test.describe.configure({ timeout: 120_000 });

  test("the fake microphone is listed; the engines are installable and an install failure is shown", async ({ velto }, info) => {
    // No package index: pip fails at once instead of reaching out.
    await velto.start({ onboardingDone: true, env: { PIP_NO_INDEX: "1" } });
    const browser = await chromium.launch({ executablePath: CHROMIUM, args: [...CHROMIUM_ARGS, ...FAKE_MEDIA], headless: true });
    try {
      const { context, page } = await freshProfile(browser);
      await context.grantPermissions(["microphone"], { origin: velto.origin });
      await openVoiceTab(page, velto.address);
      const speech = await openSection(page, "Speech");

      const microphone = speech.getByLabel("Microphone", { exact: true });
      await expect.poll(async () => (await microphone.locator("option").allTextContents()).join("|"), { timeout: 15_000 }).toMatch(/Fake/);
      await expect(speech.getByText("Used for dictation in chat and for Voice.", { exact: true })).toBeVisible();
      const fake = (await microphone.locator("option").allTextContents()).find((label) => label.includes("Fake"))!;
      await microphone.selectOption({ label: fake });
      await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("velto-ai-voice") ?? "{}").state?.micLabel)).toBe(fake);

      const installs = speech.getByRole("button", { name: "Download & Install" });
      await expect(installs).toHaveCount(2, { timeout: 30_000 });
      await expect(speech.getByText("Required for the microphone.", { exact: false })).toBeVisible();
      await info.attach("speech", { body: await speech.innerText(), contentType: "text/plain" });
      await page.locator("#set-speech").screenshot({ path: info.outputPath("speech-local.png") });

      await speech.getByTitle("Download + install faster-whisper so the microphone works").click();
      await expect(speech.getByRole("alert").filter({ hasText: "Installing speech to text did not finish." })).toBeVisible({ timeout: 60_000 });
      await expect(speech.getByTitle("Download + install faster-whisper so the microphone works")).toHaveText("Download & Install");
      await page.locator("#set-speech").screenshot({ path: info.outputPath("speech-install-failed.png") });

      // Cloud mode: no engines, the cloud voices.
      await page.evaluate(() => {
        const stored = JSON.parse(localStorage.getItem("chat-settings") ?? "{}");
        stored.state.settings.appMode = "cloud";
        localStorage.setItem("chat-settings", JSON.stringify(stored));
      });
      await page.reload();
      await expect(page.locator("[data-kh-header]")).toBeVisible();
      await openSettings(page, "Voice & Remote");
      const cloud = await openSection(page, "Speech");
      await expect(cloud.getByText("Dictation and read-aloud run on Velto Cloud", { exact: false })).toBeVisible();
      await expect(cloud.getByRole("button", { name: "Download & Install" })).toHaveCount(0);
      await expect(cloud.getByLabel("Voice", { exact: true }).locator("option")).toHaveCount(12);
      await page.locator("#set-speech").screenshot({ path: info.outputPath("speech-cloud.png") });
    } finally {
      await browser.close();
    }
  });
});

test.describe("in a private network", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");
  test.describe.configure({ timeout: 150_000 });

  let net: PrivateNetwork;
  let browser: Browser | null = null;

  test.beforeEach(async () => {
    net = new PrivateNetwork();
    await net.start();
  });
  test.afterEach(async () => {
    await browser?.close();
    browser = null;
    await net.stop();
  });

  async function openPage(velto: VeltoHost): Promise<Page> {
    browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
    const { page } = await freshProfile(browser);
    await openVoiceTab(page, velto.address);
    return page;
  }

  function curl(args: string[]): { status: number; body: string } {
    const run = spawnSync(net.enter[0], [...net.enter.slice(1), "curl", "-s", "-w", "\n%{http_code}", ...args]);
    const out = run.stdout.toString();
    const cut = out.lastIndexOf("\n");
    return { status: Number(out.slice(cut + 1)), body: out.slice(0, cut) };
  }

  test.describe("Local API", () => {
    test.skip(!keyringAvailable, "needs dbus, gnome-keyring and secret-tool");

    test("the token lives in the keyring; Start, a counted request, Stop keeps the choices", async ({ velto }, info) => {
      await net.standin("openai/server.py", 11434, ["--models", "smollm2:135m"]);
      const keyringDir = join(velto.root, "keyring");
      await velto.start({ onboardingDone: true, wrap: [...net.enter, KEYRING_SESSION, keyringDir] });
      const keyring = (account: string) =>
        spawnSync(net.enter[0], [...net.enter.slice(1), "secret-tool", "lookup", "service", "zez.erudidi.dadavivizeve", "account", account], {
          env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: readFileSync(join(keyringDir, "bus-address"), "utf8") },
        }).stdout.toString();
      const page = await openPage(velto);
      const api = await openSection(page, "Local API");

      await expect(api.getByRole("button", { name: "Start", exact: true })).toBeDisabled();
      await expect(api.getByText("The API will not start without a token. Generate one first.")).toBeVisible();
      await api.getByRole("button", { name: "Generate", exact: true }).click();
      const tokenField = api.getByLabel("Token", { exact: true });
      await expect(tokenField).toHaveValue(/^[0-9a-f]{64}$/);
      const token = await tokenField.inputValue();
      await expect.poll(() => keyring("local-api-token")).toBe(token);
      const webStorage = await page.evaluate(() => Object.keys(localStorage).map((key) => localStorage.getItem(key)).join("\n"));
      expect(webStorage).not.toContain(token);

      await api.getByLabel("Port", { exact: true }).fill("11435");
      await expect(api.getByText("Port 11435 belongs to the Remote Access server for your phone.")).toBeVisible();
      await api.getByLabel("Port", { exact: true }).fill("8130");
      await api.getByRole("switch", { name: "this machine only" }).click();
      await expect(api.getByText("Any device on your network can reach the API", { exact: false })).toBeVisible();
      await api.getByLabel("Browser access", { exact: true }).fill("http://LocalHost:3000/ https://example.com/app *");
      await expect(api.getByText("Open to http://localhost:3000 only.")).toBeVisible();

      await api.getByRole("button", { name: "Start", exact: true }).click();
      await expect(api.getByText("Running on 0.0.0.0:8130.")).toBeVisible();
      expect(await invoke(page, "local_api_status")).toEqual({ running: true, address: "0.0.0.0:8130" });

      const chat = curl([
        "-H",
        `Authorization: Bearer ${token}`,
        "-H",
        "Content-Type: application/json",
        "-d",
        JSON.stringify({ model: "ollama/smollm2:135m", messages: [{ role: "user", content: "hallo" }] }),
        "http://127.0.0.1:8130/v1/chat/completions",
      ]);
      expect(chat.status).toBe(200);
      const usage = page.locator("[data-kh-local-api-usage]");
      await expect(usage.getByText("Model requests").locator("..")).toHaveText(/^Model requests\s*1$/, { timeout: 10_000 });
      await expect(usage.getByText("Last model").locator("..")).toContainText("ollama/smollm2:135m, just now");
      await page.locator("#set-local-api").screenshot({ path: info.outputPath("local-api-running.png") });

      await api.getByRole("button", { name: "Stop", exact: true }).click();
      await expect(usage).toHaveCount(0);
      await expect(api.getByLabel("Port", { exact: true })).toHaveValue("8130");
      await expect(api.getByRole("switch", { name: "LAN" })).toHaveAttribute("aria-checked", "true");
      await expect(api.getByLabel("Browser access", { exact: true })).toHaveValue("http://localhost:3000");
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("kh-local-api") ?? "{}").state);
      expect(stored).toEqual({ port: 8130, lan: true, corsOrigins: ["http://localhost:3000"] });

      // A new page reads the same token back from the keyring.
      await page.reload();
      await expect(page.locator("[data-kh-header]")).toBeVisible();
      await openSettings(page, "Voice & Remote");
      const again = await openSection(page, "Local API");
      await expect(again.getByLabel("Token", { exact: true })).toHaveValue(token);
      expect(velto.logText()).not.toContain(token);
    });
  });

  test("Remote Access lists a paired device, flips one permission and disconnects the device", async ({ velto }, info) => {
    await velto.start({ onboardingDone: true, wrap: net.enter });
    const page = await openPage(velto);
    await invoke(page, "start_remote_server", { systemPrompt: "Desktop prompt." });
    const { passcode } = (await invoke(page, "remote_qr_code")) as { passcode: string };
    const paired = curl([
      "-A",
      "PhoneBrowser/1.0 (e2e)",
      "-H",
      "Content-Type: application/json",
      "-d",
      JSON.stringify({ passcode }),
      "http://127.0.0.1:11435/remote-api/auth",
    ]);
    expect(paired.status).toBe(200);

    const remote = await openSection(page, "Remote Access");
    await expect(remote.getByText("Connected Devices (1)")).toBeVisible({ timeout: 15_000 });
    await expect(remote.getByText("PhoneBrowser/1.0 (e2e)")).toBeVisible();
    await remote.getByLabel("Tab name on your phone", { exact: true }).fill("x".repeat(70));
    await expect(remote.getByLabel("Tab name on your phone", { exact: true })).toHaveValue("x".repeat(60));

    await remote.getByRole("switch", { name: "Filesystem Access" }).click();
    await expect(remote.getByRole("switch", { name: "Filesystem Access" })).toHaveAttribute("aria-checked", "true");
    const status = (await invoke(page, "remote_server_status")) as { permissions: Record<string, boolean> };
    expect(status.permissions).toEqual({ filesystem: true, downloads: false, process_control: false, shell: false });
    await remote.getByRole("button", { name: "How it works" }).click();
    await page.locator("#set-remote-access").screenshot({ path: info.outputPath("remote-access-devices.png") });

    await remote.getByRole("button", { name: "Disconnect", exact: true }).click();
    await expect(remote.getByText(/^Connected Devices \(\d+\)$/)).toHaveCount(0);
    expect(await invoke(page, "remote_connected_devices")).toEqual([]);
    await invoke(page, "stop_remote_server");
  });
});

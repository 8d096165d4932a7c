// The two ComfyUI sections of the Settings page in the real browser host: a
// ComfyUI started outside Velto AI, a stand-in ComfyUI folder started and
// stopped from the section (with the device line it prints), one whose
// main.py exits at once, the host rules (a remote host in a private network
// namespace), the port range, and the node-pack section while its listing is
// unavailable. Screenshots land in the output folder for a person to review.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { chromium, type Locator, type Page, type TestInfo } from "@playwright/test";
import { startStandin } from "../src/testing/standin";
import { CHROMIUM_ARGS, expect, invoke, test } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { openApp, openBackendsSection } from "./settings_storage_page";

const SECTION = "ComfyUI (Image & Video)";

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

// A ComfyUI folder made of the stand-in's main.py (with the API stand-in it
// serves through) and "comfy" package, with a venv of its own; `plan` is its
// "standin.json".
function comfyFolder(root: string, plan: Record<string, unknown>): string {
  return comfyStandinFolder(root, plan);
}

const statusOf = (body: Locator) => body.locator("[data-kh-comfy-status]");
const hostField = (body: Locator) => body.getByLabel("ComfyUI host", { exact: true });

async function connectFolder(body: Locator, folder: string): Promise<void> {
  await body.getByLabel("ComfyUI folder", { exact: true }).fill(folder);
  await body.getByRole("button", { name: "Connect", exact: true }).click();
  await expect(body.getByText("Path set successfully")).toBeVisible();
}

test("a ComfyUI started outside Velto AI, the port range and the node packs' unavailable listing", async ({ velto, page }, info) => {
  test.setTimeout(90_000);
  const comfy = await startStandin("comfyui/api_server.py");
  try {
    await velto.start({ onboardingDone: true });
    await openApp(page, velto.address);
    await invoke(page, "set_comfyui_port", { port: comfy.port });
    const body = await openBackendsSection(page, SECTION);
    await expect(statusOf(body)).toHaveText("Running (started outside Velto AI)", { timeout: 15_000 });
    await expect(body.getByRole("button", { name: "Stop", exact: true })).toBeVisible();
    await shot(page, info, "comfyui-running-outside");

    // Ports outside 1 to 65535 change nothing.
    const port = body.getByLabel("ComfyUI port", { exact: true });
    const setPort = port.locator("xpath=following-sibling::button");
    for (const typed of ["0", "70000"]) {
      await port.fill(typed);
      await setPort.click();
      await expect(body.getByText("Port saved. Restart ComfyUI to apply.")).toHaveCount(0);
      expect(((await invoke(page, "comfyui_status")) as { port: number }).port).toBe(comfy.port);
    }
    await port.fill(String(comfy.port + 1));
    await setPort.click();
    await expect(body.getByText("Port saved. Restart ComfyUI to apply.")).toBeVisible();
    expect(((await invoke(page, "comfyui_status")) as { port: number }).port).toBe(comfy.port + 1);

    const packs = await openBackendsSection(page, "ComfyUI node packs");
    // No ComfyUI folder is set or found, so there is no custom_nodes folder to list.
    await expect(packs.locator("[data-kh-packs-unavailable]")).toHaveText("ComfyUI not found. Install ComfyUI first.");
    await packs.scrollIntoViewIfNeeded();
    await shot(page, info, "comfyui-node-packs-unavailable");
  } finally {
    await comfy.stop();
  }
});

test("a ComfyUI folder started with Start runs with its device line and stops again", async ({ velto, page }, info) => {
  test.setTimeout(90_000);
  const folder = comfyFolder(velto.root, { lines: ["Total VRAM 0 MB, total RAM 15000 MB", "Device: cpu"] });
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  const body = await openBackendsSection(page, SECTION);
  await connectFolder(body, folder);
  await expect(statusOf(body)).toHaveText("Stopped", { timeout: 10_000 });
  await shot(page, info, "comfyui-stopped");

  await body.getByRole("button", { name: "Start", exact: true }).click();
  await expect(statusOf(body)).toHaveText("Running", { timeout: 30_000 });
  await expect(body.getByText("Device: cpu", { exact: true })).toBeVisible({ timeout: 10_000 });
  await shot(page, info, "comfyui-running");

  await body.getByRole("button", { name: "Stop", exact: true }).click();
  await expect(statusOf(body)).toHaveText("Stopped", { timeout: 15_000 });
  await expect(body.getByRole("button", { name: "Start", exact: true })).toBeVisible();
});

test("a ComfyUI whose main.py exits at once shows its last output", async ({ velto, page }, info) => {
  test.setTimeout(90_000);
  const folder = comfyFolder(velto.root, { lines: ["Starting the stand-in", "RuntimeError: the stand-in gives up"], exit_code: 3 });
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  const body = await openBackendsSection(page, SECTION);
  await connectFolder(body, folder);
  await body.getByRole("button", { name: "Start", exact: true }).click();
  const failure = body.getByRole("alert");
  await expect(failure).toContainText("ComfyUI did not come up. Its last output:", { timeout: 30_000 });
  await expect(failure).toContainText("RuntimeError: the stand-in gives up");
  await shot(page, info, "comfyui-exited");
});

test("the host LOCALHOST keeps the local controls", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  const body = await openBackendsSection(page, SECTION);
  await expect(statusOf(body)).toBeVisible({ timeout: 10_000 });
  await hostField(body).fill("LOCALHOST");
  await hostField(body).press("Enter");
  await expect(body.getByText("Host saved. Restart ComfyUI to apply.")).toBeVisible();
  await expect(body.getByLabel("ComfyUI folder", { exact: true })).toBeVisible();
  await expect(body.locator("[data-kh-comfy-remote]")).toHaveCount(0);
});

test.describe("a ComfyUI on another machine", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("a private network address hides the local controls and shows the remote note", async ({ velto }, info) => {
    test.setTimeout(90_000);
    const net = new PrivateNetwork();
    await net.start();
    const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
    try {
      await velto.start({ onboardingDone: true, wrap: net.enter });
      const page = await (await browser.newContext()).newPage();
      await openApp(page, velto.address);
      const body = await openBackendsSection(page, SECTION);
      await expect(statusOf(body)).toBeVisible({ timeout: 10_000 });
      await hostField(body).fill("192.168.1.20");
      await body.getByRole("button", { name: "Set", exact: true }).first().click();
      await expect(body.getByText("Host saved. Restart ComfyUI to apply.")).toBeVisible();
      await expect(body.locator("[data-kh-comfy-remote]")).toHaveText(
        "Remote ComfyUI, start/stop/install not available from Velto AI. Manage the process on the server.",
      );
      await expect(body.getByLabel("ComfyUI folder", { exact: true })).toHaveCount(0);
      await expect(body.getByRole("button", { name: "Start", exact: true })).toHaveCount(0);
      // The backend's status, which the section polls, agrees.
      await expect.poll(async () => ((await invoke(page, "comfyui_status")) as { isLocal: boolean }).isLocal).toBe(false);
      await expect(body.locator("[data-kh-comfy-remote]")).toBeVisible();
      await shot(page, info, "comfyui-remote");
    } finally {
      await browser.close();
      await net.stop();
    }
  });
});

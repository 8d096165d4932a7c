// The General tab in the real browser host: the profile picture, the typed
// time-out and compaction fields, the content policy against the cloud
// stand-in with a signed-in session in a private keyring, the maker tools
// catalogue with a stand-in program on PATH, and re-running onboarding.
import type { Page } from "@playwright/test";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, test } from "./fixtures";
import { openSection, openSettings, profileScript, routeMakerSite, storedSettings } from "./settings_helpers";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"].every(existsSync);

async function openApp(page: Page, address: string, script = profileScript()): Promise<void> {
  await page.addInitScript(script);
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

// ---- a PNG of any size, made here --------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function makePng(width: number, height: number): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = y * (width * 3 + 1) + 1 + x * 3;
      rows[at] = x % 256;
      rows[at + 1] = y % 256;
      rows[at + 2] = 128;
    }
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
function pngSize(dataUrl: string): { width: number; height: number } {
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64");
  expect(bytes.subarray(1, 4).toString("ascii")).toBe("PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// --------------------------------------------------------------------------------------

test("a 1024 × 512 picture is stored as a 256 × 128 PNG and can be removed", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page, "General");
  const appearance = await openSection(page, "Appearance");
  await expect(appearance.getByRole("button", { name: "Upload" })).toBeVisible();
  await appearance.locator("input[type=file]").setInputFiles({ name: "wide.png", mimeType: "image/png", buffer: makePng(1024, 512) });
  await expect(appearance.locator("[data-kh-avatar]")).toBeVisible();
  const avatar = (await storedSettings(page)).userAvatarDataUrl as string;
  expect(avatar.startsWith("data:image/png;base64,")).toBe(true);
  expect(pngSize(avatar)).toEqual({ width: 256, height: 128 });

  await appearance.getByRole("button", { name: "Remove" }).click();
  await expect(appearance.getByRole("button", { name: "Upload" })).toBeVisible();
  expect((await storedSettings(page)).userAvatarDataUrl).toBe("");
});

test("typed time-outs and the compaction point follow their field's rule", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page, "General");
  const rows = [
    { section: "Chat Reply Timeout", field: "Chat reply timeout (s)", typed: "10", key: "chatFirstReplyTimeoutSeconds", stored: 30 },
    { section: "Chat Reply Timeout", field: "Chat reply timeout (s)", typed: "0", key: "chatFirstReplyTimeoutSeconds", stored: 600 },
    { section: "Generation", field: "Compact at", typed: "25", key: "autoCompactThreshold", stored: 0 },
    { section: "Generation", field: "Compact at", typed: "100", key: "autoCompactThreshold", stored: 0.95 },
    { section: "Image / Video Generation Timeouts", field: "Image timeout (min)", typed: "1000", key: "imageGenTimeoutMinutes", stored: 480 },
    { section: "Image / Video Generation Timeouts", field: "Image timeout (min)", typed: "", key: "imageGenTimeoutMinutes", stored: 20 },
  ];
  for (const row of rows) {
    const body = await openSection(page, row.section);
    const input = body.getByLabel(row.field, { exact: true });
    await input.fill(row.typed);
    await input.press("Tab");
    await expect.poll(async () => (await storedSettings(page))[row.key], { message: `${row.field} ← ${JSON.stringify(row.typed)}` }).toBe(row.stored);
  }
  // The compaction point shows the stored fraction as a percentage.
  await expect((await openSection(page, "Generation")).getByLabel("Compact at", { exact: true })).toHaveValue("95");

  // Only "Off" stores 0, and it disables the field.
  const reply = await openSection(page, "Chat Reply Timeout");
  await reply.getByRole("checkbox", { name: "Off" }).check();
  expect((await storedSettings(page)).chatFirstReplyTimeoutSeconds).toBe(0);
  await expect(reply.getByLabel("Chat reply timeout (s)", { exact: true })).toBeDisabled();
  await reply.getByRole("checkbox", { name: "Off" }).uncheck();
  expect((await storedSettings(page)).chatFirstReplyTimeoutSeconds).toBe(600);
});

test("the maker tools catalogue comes from the site and finds a program on PATH", async ({ velto, page }) => {
  mkdirSync(velto.fakesDir, { recursive: true });
  writeFileSync(join(velto.fakesDir, "openscad"), "#!/bin/sh\necho 'OpenSCAD version 2021.01'\n", { mode: 0o755 });
  const cloud = await startStandin("cloud/server.py");
  try {
    await velto.start({ onboardingDone: true });
    await routeMakerSite(page, cloud.url);
    await openApp(page, velto.address);
    await openSettings(page, "General");
    const tools = await openSection(page, "Maker Tools (OpenSCAD, Blender, Arduino)");
    await expect(tools.locator("[data-kh-app-hub=openscad]")).toContainText("Installed");
    await expect(tools.locator("[data-kh-app-hub=openscad]").getByRole("button", { name: "Install" })).toHaveCount(0);
    await expect(tools.locator("[data-kh-app-hub=arduino-cli]")).toContainText("Not found");
    await expect(tools.locator("[data-kh-app-hub=arduino-cli]").getByRole("button", { name: "Install" })).toBeVisible();
    expect(cloud.lines.some((line) => line.includes('"path": "/api/v1/app-hub/status"'))).toBe(true);
  } finally {
    await cloud.stop();
  }
});

test("Re-run onboarding clears the marker and reloads into the setup", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page, "General");
  const onboarding = await openSection(page, "Onboarding");
  await expect(onboarding).toContainText("Run the first-launch setup wizard again");
  await onboarding.getByRole("button", { name: "Re-run onboarding" }).click();
  await expect(page.locator("[data-kh-view=Onboarding]")).toBeVisible({ timeout: 20_000 });
  expect((await storedSettings(page)).onboardingDone).toBe(false);
  expect(await invoke(page, "is_onboarding_done")).toBe(false);
});

test.describe("content policy with a signed-in account", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 120_000 });

  let cloud: Standin;
  test.afterEach(async () => cloud?.stop());

  test("Off asks for the age confirmation and sends it; a failed save says so", async ({ velto, page }, testInfo) => {
    const policy = (value: string, at: string | null) => ({ policy: value, ageConfirmedAt: at, ageConfirmationRequired: true });
    const script = join(velto.root, "cloud.json");
    writeFileSync(
      script,
      JSON.stringify({
        routes: {
          "GET /api/account/content-policy": [{ body: policy("soft", null) }, { body: policy("off", "2026-01-02T12:00:00Z") }],
          "PUT /api/account/content-policy": [{ body: policy("off", null) }, { status: 500, raw: "" }],
        },
      }),
    );
    cloud = await startStandin("cloud/server.py", { args: ["--script", script] });
    await velto.start({ onboardingDone: true, wrap: [KEYRING_SESSION, join(velto.root, "keyring")] });
    await routeMakerSite(page, cloud.url);
    await openApp(page, velto.address);
    const session = {
      access_token: "token-e2e",
      refresh_token: "refresh-e2e",
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      token_type: "bearer",
      user: { id: "cloud-user", email: "ada@example.test" },
    };
    await invoke(page, "secret_set", { account: "re-durer-session", value: JSON.stringify(session) });
    await page.reload();
    await openSettings(page, "General");
    await expect(page.locator("[data-kh-account=signed-in]")).toContainText("Signed in as ada@example.test");
    await expect(page.locator("[data-kh-account=signed-in]")).toContainText("Plan: hosted");

    const section = await openSection(page, "Content policy");
    await expect(section).toContainText("Applies to images and video generated in the cloud. Text is unaffected.");
    await expect(section.getByRole("radio", { name: /Standard/ })).toBeChecked();
    // A click, not a check: the radio stays as it is until the age is confirmed.
    await section.getByRole("radio", { name: /^Off/ }).click();
    const box = section.locator("[data-kh-age-confirmation]");
    await expect(box).toContainText("Confirm that you are 18 or older and that you are turning this off for yourself.");
    await box.screenshot({ path: testInfo.outputPath("content-policy-confirmation.png") });
    await box.getByRole("button", { name: "I am 18 or older" }).click();
    await expect(section.getByRole("radio", { name: /^Off/ })).toBeChecked();
    await expect(section).toContainText("Switching to another option clears that confirmation.");
    const sent = cloud.lines.filter((line) => line.includes('"method": "PUT"'));
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0].slice("request ".length)).body).toBe(JSON.stringify({ policy: "off", ageConfirmed: true }));
    expect(sent[0]).toContain('"authorization": "Bearer token-e2e"');

    await section.getByRole("radio", { name: /Strict/ }).click();
    await expect(section).toContainText("Could not save the setting.");
    await expect(section.getByRole("radio", { name: /^Off/ })).toBeChecked();
  });
});

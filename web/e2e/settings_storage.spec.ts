// The "AI Backends" sections for model storage and keys in the real browser
// host: the engine folder kept when the tab changes, the voice-and-Python
// folder kept out of the engine folder, path-looking CivitAI keys refused,
// keys in a private Secret Service, and the engine's flash-attention guard.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, invoke, test } from "./fixtures";
import { openApp, openBackendsSection, storedSettings, tabButton } from "./settings_storage_page";

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const KEYRING_SESSION = join(SOURCE_DIR, "tests", "support", "keyring_session.sh");
const keyringAvailable = ["/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"].every(existsSync);
const CIVITAI_KEY = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

test("a typed engine folder is stored when the tab changes", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  const storage = await openBackendsSection(page, "Model Storage");
  const folder = join(velto.root, "extra-models");
  mkdirSync(folder, { recursive: true });
  await storage.getByLabel("Velto Engine folder", { exact: true }).fill(folder);
  expect((await storedSettings(page)).hfDownloadPathOverride ?? "").toBe("");

  await tabButton(page, "General").click();
  await expect.poll(async () => (await storedSettings(page)).hfDownloadPathOverride).toBe(folder);
  // The engine scans it from now on.
  const listing = (await invoke(page, "list_bundled_models", { extraDirs: [folder] })) as { dirs: { path: string; status: string }[] };
  expect(listing.dirs.map((dir) => dir.path)).toContain(folder);
});

test("the voice and Python folder may not lie inside the engine folder", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  const storage = await openBackendsSection(page, "Model Storage");
  const field = storage.getByLabel("Voice and Python folder", { exact: true });
  await expect(field).toBeVisible();

  await field.fill(join(velto.backupDir, "models", "runtime"));
  await field.press("Enter");
  await expect(storage.getByText("This is inside the Velto Engine folder, which Velto AI scans for models.")).toBeVisible();
  expect(((await invoke(page, "runtime_folder_status")) as { chosen: string | null }).chosen ?? "").toBe("");

  const outside = join(velto.root, "runtime");
  mkdirSync(outside, { recursive: true });
  await field.fill(outside);
  await field.press("Enter");
  await expect.poll(async () => ((await invoke(page, "runtime_folder_status")) as { chosen: string | null }).chosen).toBe(outside);
  await expect(storage.getByText("This is inside the Velto Engine folder")).toHaveCount(0);
});

test("the flash-attention guard for a quantized V cache", async ({ velto, page }, testInfo) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  const engine = await openBackendsSection(page, "Velto Engine (expert)");
  await expect(engine.getByText("Engine not running, settings apply automatically on the next start.")).toBeVisible();
  await engine.getByLabel("Flash attention").selectOption("off");
  await engine.getByLabel("KV cache — V type").selectOption("q8_0");
  await expect(engine.getByText("A quantized V cache requires flash attention.", { exact: false })).toBeVisible();
  await page.locator("#set-velto-engine-expert").screenshot({ path: testInfo.outputPath("engine-expert-flash-warning.png") });
  const stored = (await storedSettings(page)).builtinEngine as Record<string, unknown>;
  expect(stored).toMatchObject({ flashAttn: "off", cacheTypeV: "q8_0" });

  await engine.getByLabel("Flash attention").selectOption("auto");
  await expect(engine.getByText("A quantized V cache requires flash attention.", { exact: false })).toHaveCount(0);
});

test.describe("keys in a private Secret Service", () => {
  test.skip(!keyringAvailable, "needs dbus, gnome-keyring and secret-tool");

  test("CivitAI key and Hugging Face token land in the keyring; folders are refused as keys", async ({ velto, page }) => {
    const keyringDir = join(velto.root, "keyring");
    await velto.start({ onboardingDone: true, wrap: [KEYRING_SESSION, keyringDir] });
    const lookup = (account: string) =>
      spawnSync("secret-tool", ["lookup", "service", "zez.erudidi.dadavivizeve", "account", account], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: readFileSync(join(keyringDir, "bus-address"), "utf8") },
      }).stdout.toString();
    await openApp(page, velto.address);

    const civitai = await openBackendsSection(page, "CivitAI API key");
    const key = civitai.getByLabel("CivitAI API key", { exact: true });
    await key.fill(CIVITAI_KEY);
    await civitai.getByRole("button", { name: "Save", exact: true }).click();
    await expect(civitai.getByText("Saved", { exact: true })).toBeVisible();
    await expect.poll(() => lookup("civitai-api-key")).toBe(CIVITAI_KEY);

    for (const path of ["D:\\Models", "/mnt/x"]) {
      await key.fill(path);
      await civitai.getByRole("button", { name: "Save", exact: true }).click();
      await expect(civitai.getByText("That looks like a folder, not a key.", { exact: false })).toBeVisible();
      expect(lookup("civitai-api-key")).toBe(CIVITAI_KEY);
    }
    const envelope = await page.evaluate(() => localStorage.getItem("workflow-store") ?? "");
    expect(envelope).not.toContain(CIVITAI_KEY);

    const hf = await openBackendsSection(page, "Hugging Face token");
    await hf.getByLabel("Hugging Face token", { exact: true }).fill("  hf_e2eToken123  ");
    await hf.getByRole("button", { name: "Save", exact: true }).click();
    await expect(hf.getByText("Saved", { exact: true })).toBeVisible();
    expect(lookup("huggingface-token")).toBe("hf_e2eToken123");
    expect(await invoke(page, "hf_token_present")).toEqual({ present: true });

    // A new page reads both back from the keyring.
    await page.reload();
    await expect(page.locator("[data-kh-header]")).toBeVisible();
    const again = await openBackendsSection(page, "Hugging Face token");
    await expect(again.getByLabel("Hugging Face token", { exact: true })).toHaveValue("hf_e2eToken123");
    const civitaiAgain = await openBackendsSection(page, "CivitAI API key");
    await expect(civitaiAgain.getByLabel("CivitAI API key", { exact: true })).toHaveValue(CIVITAI_KEY);
    expect(velto.logText()).not.toContain(CIVITAI_KEY);
    expect(velto.logText()).not.toContain("hf_e2eToken123");
  });
});

// The Models view in the real browser host. A Create render that misses a
// companion file says which one to download "from the Model Manager"; its
// link opens the view on the category that holds the file, with the file
// found. "Open folder" hands the row's folder to the file manager (a
// stand-in xdg-open that writes down its arguments) and, when the folder has
// gone, says so and offers the path to copy. Against a stand-in Hugging Face
// hub (inside a private network namespace where "huggingface.co" names the
// stand-in, as in the starter step's test): a catalogue chat model from
// "Get new" downloads with progress, pauses, resumes, shows under
// Installed, gets its image part from "Add image input", and goes to the
// Trash.
import { chromium, type Page, type TestInfo } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { scenarioCatalogue } from "../src/create/workflows/testing/generic_catalogue";
import { ONBOARDING_MODELS } from "../src/models/onboarding_models";
import { comfyStandinFolder } from "./comfy_standin_folder";
import { CHROMIUM_ARGS, expect, invoke, test, type VeltoHost } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { ONBOARDED_SCRIPT } from "./settings_storage_page";

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const HUB_ADDRESS = "203.0.113.10";
// The catalogue's chat model that has an image part.
const VISION = ONBOARDING_MODELS.find((model) => model.projector)!;

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

async function openModels(page: Page) {
  await page.locator("[data-kh-header] [data-kh-nav=models]").click();
  const view = page.locator("[data-kh-view=ModelManager]");
  await expect(view).toBeVisible();
  return view;
}

test("a render that misses a companion file links to the Model Manager, which finds the file", async ({ velto, page }, info) => {
  test.setTimeout(150_000);
  const plan = {
    version: "0.3.40",
    state: {
      object_info: scenarioCatalogue({
        unets: ["flux1-schnell-fp8.safetensors"],
        textEncoders: ["t5xxl_fp8_e4m3fn.safetensors", "clip_l.safetensors"],
        vaes: [],
      }),
    },
  };
  const folder = comfyStandinFolder(velto.root, plan);
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  await invoke(page, "set_comfyui_path", { path: folder });
  await invoke(page, "start_comfyui");
  await expect.poll(async () => ((await invoke(page, "comfyui_status")) as { running?: boolean }).running === true, { timeout: 30_000 }).toBe(true);

  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  const picker = page.getByLabel("Model", { exact: true });
  await expect(picker.locator("option[value='flux1-schnell-fp8.safetensors']")).toHaveCount(1, { timeout: 30_000 });
  await picker.selectOption("flux1-schnell-fp8.safetensors");
  await page.getByLabel("Prompt", { exact: true }).fill("a lighthouse at dusk");
  await page.getByRole("button", { name: "Create", exact: true }).last().click();

  // The program first offers to fetch the file itself; declined, the render fails with the finder's text.
  const offer = page.getByRole("dialog", { name: "One more file is needed" });
  await expect(offer).toBeVisible({ timeout: 30_000 });
  await offer.getByRole("button", { name: "Cancel" }).click();
  const error = page.locator("[data-create-error]");
  await expect(error).toContainText("from the Model Manager.", { timeout: 30_000 });
  const file = /Download "([^"]+)"/.exec((await error.textContent()) ?? "")![1];
  await shot(page, info, "create-missing-companion");
  await page.getByRole("button", { name: "Open the Model Manager" }).click();

  const view = page.locator("[data-kh-view=ModelManager]");
  await expect(view).toHaveAttribute("data-kh-tab", "new");
  await expect(view).toHaveAttribute("data-kh-category", "components");
  const found = view.locator("[data-kh-found]");
  await expect(found).toHaveCount(1);
  await expect(found).toHaveAttribute("data-kh-get-new", new RegExp(`/${file.replace(/\./g, "\\.")}$`));
  await expect(found).toBeInViewport();
  await shot(page, info, "models-found-companion");

  // The installed list reads ComfyUI's folders: the model under Image, its encoders under Components.
  await view.getByRole("tab", { name: "Installed" }).click();
  await view.locator("[data-kh-category-button=image]").click();
  await expect(view.locator("[data-kh-model-entry]")).toContainText(["flux1-schnell-fp8.safetensors"]);
  await view.locator("[data-kh-category-button=components]").click();
  await expect(view.locator("[data-kh-model-entry]")).toHaveCount(2);
  await expect(view.locator("[data-kh-model-entry]").first()).toContainText("Text encoder");
});

test("Open folder shows a model's folder in the file manager, and a folder that vanished offers its path to copy", async ({ velto, page }, info) => {
  test.setTimeout(120_000);
  // xdg-open as the backend finds it first on PATH: it writes down its arguments.
  mkdirSync(velto.fakesDir, { recursive: true });
  const opened = join(velto.root, "opened.txt");
  writeFileSync(join(velto.fakesDir, "xdg-open"), `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" > "${opened}.tmp" && mv "${opened}.tmp" "${opened}"\n`, { mode: 0o755 });
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  const models = String(await invoke(page, "detect_model_path", { provider: "builtin" }));
  const folder = join(models, "family", "small");
  mkdirSync(folder, { recursive: true });
  const header = Buffer.alloc(24);
  header.write("GGUF", 0, "latin1");
  header.writeUInt32LE(3, 4);
  writeFileSync(join(folder, "folder-test-Q4_K_M.gguf"), header);

  const view = await openModels(page);
  const row = view.locator("[data-kh-model-entry]", { hasText: "folder-test-Q4_K_M" });
  await expect(row).toContainText(folder);
  await expect(row.getByRole("button", { name: "Copy folder path" })).toHaveCount(0);
  await row.getByRole("button", { name: "Open folder" }).click();
  await expect.poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : ""), { timeout: 30_000 }).toBe(`1|${realpathSync(folder)}\n`);
  await expect(row.getByRole("alert")).toHaveCount(0);

  // The page cannot have any other folder opened.
  const refused = await invoke(page, "open_model_folder", { path: velto.root }).then(
    () => "opened",
    (error: Error) => error.message,
  );
  expect(refused).toContain(`Velto AI opens only the folders of the models it lists, and ${velto.root} is not one of them.`);

  // The folder is gone before the list was read again: the row says so and offers the path instead.
  rmSync(folder, { recursive: true });
  await row.getByRole("button", { name: "Open folder" }).click();
  await expect(row.getByRole("alert")).toHaveText(`The folder ${folder} is not there any more; press Refresh to read the list again.`);
  await shot(page, info, "open-folder-gone");
  await row.getByRole("button", { name: "Copy folder path" }).click();
  await expect(row.getByRole("status")).toContainText(folder);
});

// ---- the stand-in hub ----------------------------------------------------------

function hubParts(url: string): { repo: string; path: string } {
  const parts = new URL(url).pathname.split("/").filter(Boolean);
  return { repo: `${parts[0]}/${parts[1]}`, path: parts.slice(4).join("/") };
}

function findFile(folder: string, name: string): string | null {
  const found = execFileSync("find", [folder, "-name", name, "-type", "f"], { encoding: "utf8" }).trim().split("\n")[0];
  return found || null;
}

test.describe("Get new against the hub", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  test("a catalogue chat model downloads with progress, pauses, resumes, gets its image part and goes to the Trash", async ({ velto }, info) => {
    test.setTimeout(180_000);
    const dir = join(velto.root, "hub");
    mkdirSync(dir, { recursive: true });
    const cert = join(dir, "cert.pem");
    const key = join(dir, "key.pem");
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=huggingface.co", "-addext", "subjectAltName=DNS:huggingface.co", "-keyout", key, "-out", cert], { stdio: "ignore" });
    // A small model grown to 3 MiB; the hub holds it after the first MiB until the gate file exists.
    const model = join(dir, "model.gguf");
    execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), model, "--arch", "qwen2"]);
    appendFileSync(model, Buffer.alloc(3 * 1024 * 1024 - readFileSync(model).length));
    const projector = join(dir, "projector.gguf");
    writeFileSync(projector, Buffer.alloc(256 * 1024, 7));
    const gate = join(dir, "gate");
    const modelPart = hubParts(VISION.url);
    const projectorPart = hubParts(VISION.projector!.url);
    const repos = {
      [modelPart.repo]: {
        files: {
          [modelPart.path]: { file: model, hold_at: 1024 * 1024, gate, pace_ms: 60 },
          [projectorPart.path]: { file: projector },
        },
      },
    };
    writeFileSync(join(dir, "repos.json"), JSON.stringify(repos));
    const net = new PrivateNetwork();
    await net.start([HUB_ADDRESS]);
    try {
      await net.standin("downloads/server.py", 443, ["--host", HUB_ADDRESS, "--tls-cert", cert, "--tls-key", key, "--hub", join(dir, "repos.json")]);
      const hosts = join(velto.root, "hosts");
      writeFileSync(hosts, `127.0.0.1 localhost\n${HUB_ADDRESS} huggingface.co\n`);
      const wrap = [...net.enter, "unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts];
      await velto.start({ wrap, onboardingDone: true, env: { KH_TEST_CA_FILE: cert } });

      const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
      try {
        const page = await (await browser.newContext()).newPage();
        await page.addInitScript(ONBOARDED_SCRIPT);
        await page.goto(velto.address);
        const view = await openModels(page);
        await view.getByRole("tab", { name: "Get new" }).click();
        await view.locator("[data-kh-category-button=chat]").click();
        const card = view.locator(`[data-kh-get-new="chat:${VISION.id}"]`);
        await card.getByRole("checkbox").uncheck();
        await card.getByRole("button", { name: "Download", exact: true }).click();

        // The hub sends the first MiB of 3 slowly, then holds: the card shows the bytes coming; pause there.
        await expect(card.locator("[data-kh-progress]")).toHaveText(/^Downloading [1-9][\d.]* [KM]B of 3\.0 MB \(\d+%\)/, { timeout: 30_000 });
        await shot(page, info, "get-new-downloading");
        await card.getByRole("button", { name: "Pause" }).click();
        await expect(card.locator("[data-kh-progress]")).toHaveText("Paused at 1.0 MB of 3.0 MB (33%)", { timeout: 30_000 });
        await shot(page, info, "get-new-paused");
        writeFileSync(gate, "");
        await card.getByRole("button", { name: "Resume" }).click();
        await expect(card).toContainText("Installed", { timeout: 60_000 });

        // Installed: the file with its size, place and engine, and the image part on offer.
        await view.getByRole("tab", { name: "Installed" }).click();
        const row = view.locator("[data-kh-model-entry]", { hasText: VISION.file.replace(/\.gguf$/, "") });
        await expect(row).toContainText("3.0 MB");
        await expect(row).toContainText("Velto Engine");
        const saved = findFile(velto.root, VISION.file)!;
        expect(saved).not.toBeNull();
        expect(readFileSync(saved).equals(readFileSync(model))).toBe(true);
        await expect(row).toContainText(dirname(saved));
        const addImage = row.getByRole("button", { name: /^Add image input/ });
        await expect(addImage).toBeVisible({ timeout: 15_000 });
        await shot(page, info, "installed-with-image-offer");
        await addImage.click();
        const part = join(dirname(saved), VISION.file.replace(/\.gguf$/, ".mmproj.gguf"));
        await expect.poll(() => existsSync(part), { timeout: 30_000 }).toBe(true);
        await expect(addImage).toHaveCount(0, { timeout: 15_000 });

        // Delete moves the model and its image part to the Trash.
        await row.getByRole("button", { name: "Delete" }).click();
        await row.getByRole("button", { name: "Confirm" }).click();
        await expect(row).toHaveCount(0, { timeout: 15_000 });
        const trash = join(velto.dataHome, "Trash", "files");
        expect(existsSync(saved)).toBe(false);
        expect(existsSync(part)).toBe(false);
        expect(existsSync(join(trash, VISION.file))).toBe(true);
        expect(existsSync(join(trash, VISION.file.replace(/\.gguf$/, ".mmproj.gguf")))).toBe(true);
        await shot(page, info, "installed-after-delete");
      } finally {
        await browser.close();
      }
    } finally {
      await net.stop();
    }
  });
});

// The Create stage's one-click capability setup on the real commands: the
// background-removal card installs the node pack (from a local bare
// repository the test HOME's git maps the GitHub address to), restarts the
// stand-in ComfyUI that the backend started, and finds the RMBG node; a pack
// whose import fails ends with ComfyUI's own console line. The video card
// fetches its starter model and companions from a stand-in model hub that
// answers for the hub's own host name. The comeback rounds run on the page
// clock. Screenshots land in the output folder.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Page } from "@playwright/test";
import { CHROMIUM_ARGS, expect, invoke, test, type VeltoHost } from "./fixtures";
import { PrivateNetwork } from "./private_network";
import { openApp } from "./settings_storage_page";


const WORKING_PACK = `
class RMBG:
    @classmethod
    def INPUT_TYPES(cls):
        return {"required": {"image": ("IMAGE",)}}
    RETURN_TYPES = ("IMAGE", "MASK")
    FUNCTION = "remove"

NODE_CLASS_MAPPINGS = {"RMBG": RMBG}
`;
const BROKEN_PACK = "import transparent_background\nNODE_CLASS_MAPPINGS = {}\n";

function git(cwd: string, ...args: string[]): void {
  const run = spawnSync("git", ["-c", "user.name=Pack Author", "-c", "user.email=author@example.invalid", ...args], { cwd, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`git ${args.join(" ")} failed: ${run.stderr}`);
}

// The background-removal pack as a bare repository at its GitHub path, and
// the test HOME's git sending GitHub links there.
function rmbgRepository(velto: VeltoHost, init: string): void {
  const repos = join(velto.root, "repos");
  const bare = join(repos, "1038lab", "ComfyUI-RMBG");
  mkdirSync(bare, { recursive: true });
  git(bare, "init", "--bare", "-q", "-b", "main");
  const work = mkdtempSync(join(velto.root, "pack-work-"));
  git(work, "init", "-q", "-b", "main");
  writeFileSync(join(work, "__init__.py"), init);
  git(work, "add", "__init__.py");
  git(work, "commit", "-q", "-m", "The node");
  git(work, "push", "-q", bare, "main");
  mkdirSync(join(velto.root, "home"), { recursive: true });
  writeFileSync(join(velto.root, "home", ".gitconfig"), `[url "file://${repos}/"]\n\tinsteadOf = https://github.com/\n`);
}

// A ComfyUI folder the backend starts as its ComfyUI: the stand-in's main.py
// with the API stand-in beside it, in a venv of its own.
function comfyFolder(velto: VeltoHost): string {
  return comfyStandinFolder(velto.root, { version: "0.3.40" });
}

async function openRemoveBackground(page: Page, velto: VeltoHost, folder: string): Promise<void> {
  await openApp(page, velto.address);
  await invoke(page, "set_comfyui_path", { path: folder });
  await invoke(page, "start_comfyui");
  await expect.poll(async () => ((await invoke(page, "comfyui_status")) as { running?: boolean }).running === true, { timeout: 30_000 }).toBe(true);
  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  await page.getByRole("navigation", { name: "Create modes" }).locator("[data-mode='removebg']").click();
}

/** Moves the page clock on by 2 s every half second of real time until `done` holds or 90 s have passed. */
async function runRounds(page: Page, done: () => Promise<boolean>): Promise<void> {
  const deadline = Date.now() + 90_000;
  while (Date.now() < deadline && !(await done())) {
    await page.clock.fastForward(2_000);
    await page.waitForTimeout(500);
  }
}

test("the background-removal card installs the pack, restarts ComfyUI and finds the node", async ({ velto, page }, info) => {
  test.setTimeout(180_000);
  rmbgRepository(velto, WORKING_PACK);
  const folder = comfyFolder(velto);
  await velto.start({ onboardingDone: true });
  await openRemoveBackground(page, velto, folder);

  const card = page.getByTestId("setup-card-rmbg");
  await expect(card).toContainText("Background removal needs a one-time download", { timeout: 30_000 });
  await expect(card).toContainText("The 885 MB cutout model downloads automatically on your first cutout.");
  await page.screenshot({ path: info.outputPath("create-setup-card-rmbg.png"), fullPage: true });

  await page.clock.install();
  await card.getByRole("button", { name: "Download & install" }).click();
  await expect(card).toContainText("Setting this up for you");
  await runRounds(page, async () => (await card.count()) === 0);
  await expect(card).toHaveCount(0, { timeout: 30_000 });
  expect(existsSync(join(folder, "custom_nodes", "ComfyUI-RMBG", "__init__.py"))).toBe(true);
});

test("a pack whose import fails ends with ComfyUI's console line", async ({ velto, page }) => {
  test.setTimeout(180_000);
  rmbgRepository(velto, BROKEN_PACK);
  const folder = comfyFolder(velto);
  await velto.start({ onboardingDone: true });
  await openRemoveBackground(page, velto, folder);

  const card = page.getByTestId("setup-card-rmbg");
  await expect(card).toContainText("Background removal needs a one-time download", { timeout: 30_000 });
  await page.clock.install();
  await card.getByRole("button", { name: "Download & install" }).click();
  const failure = card.getByRole("alert");
  await runRounds(page, async () => (await failure.count()) > 0);
  await expect(failure).toContainText(
    `ComfyUI could not load ComfyUI-RMBG, so the RMBG node is missing. ComfyUI reported: Cannot import ${join(folder, "custom_nodes", "ComfyUI-RMBG")} module for custom nodes: No module named 'transparent_background'`,
    { timeout: 30_000 },
  );
  await failure.getByRole("button", { name: "Dismiss" }).click();
  await expect(failure).toHaveCount(0);
  await expect(card.getByRole("button", { name: "Download & install" })).toBeVisible();
});

test.describe("the video starter from the model hub", () => {
  test.skip(!PrivateNetwork.available(), "needs root for a private network namespace");

  const HUB_ADDRESS = "203.0.113.9";
  const WAN = "Comfy-Org/Wan_2.1_ComfyUI_repackaged";
  // The starter's files as the hub serves them: repository path, ComfyUI folder, bytes.
  const FILES = [
    { path: "split_files/diffusion_models/wan2.1_t2v_1.3B_fp16.safetensors", folder: "diffusion_models", text: "wan 1.3B weights" },
    { path: "split_files/vae/wan_2.1_vae.safetensors", folder: "vae", text: "wan vae weights" },
    { path: "split_files/text_encoders/umt5_xxl_fp8_e4m3fn_scaled.safetensors", folder: "text_encoders", text: "umt5 weights" },
  ];
  const LOADERS: Record<string, { node: string; field: string }> = {
    diffusion_models: { node: "UNETLoader", field: "unet_name" },
    vae: { node: "VAELoader", field: "vae_name" },
    text_encoders: { node: "CLIPLoader", field: "clip_name" },
  };
  const baseName = (path: string) => path.split("/").pop()!;
  const sha256 = (text: string) => createHash("sha256").update(text).digest("hex");

  // A certificate for the hub's host name, which the backend's downloads trust through KH_TEST_CA_FILE.
  function hubCertificate(root: string): { cert: string; key: string } {
    const dir = join(root, "hub-tls");
    mkdirSync(dir, { recursive: true });
    const cert = join(dir, "cert.pem");
    const key = join(dir, "key.pem");
    const made = spawnSync(
      "openssl",
      ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=huggingface.co", "-addext", "subjectAltName=DNS:huggingface.co", "-keyout", key, "-out", cert],
      { encoding: "utf8" },
    );
    if (made.status !== 0) throw new Error(`openssl failed: ${made.stderr}`);
    return { cert, key };
  }

  // The hub's repository: its files and the listing with each file's LFS digest and size.
  function hubRepositories(root: string): string {
    const listing = FILES.map((f) => ({
      type: "file",
      path: f.path,
      size: Buffer.byteLength(f.text),
      oid: "0".repeat(40),
      lfs: { oid: sha256(f.text), size: Buffer.byteLength(f.text), pointerSize: 134 },
    }));
    const file = join(root, "hub.json");
    writeFileSync(
      file,
      JSON.stringify({ [WAN]: { sha: "a".repeat(40), listing, files: Object.fromEntries(FILES.map((f) => [f.path, f.text])) } }),
    );
    return file;
  }

  // A ComfyUI with an image checkpoint and no video model yet, so the video lane offers its starter.
  function comfyWithoutVideo(velto: VeltoHost): string {
    const empty = [[] as string[]];
    return comfyStandinFolder(velto.root, {
      version: "0.3.40",
      state: {
        object_info: {
          CheckpointLoaderSimple: { input: { required: { ckpt_name: [["sdxl_base.safetensors"]] } } },
          UNETLoader: { input: { required: { unet_name: empty, weight_dtype: [["default", "fp8_e4m3fn"]] } } },
          VAELoader: { input: { required: { vae_name: empty } } },
          CLIPLoader: { input: { required: { clip_name: empty, type: [["wan"]] } } },
          KSampler: { input: { required: { sampler_name: [["euler"]], scheduler: [["normal"]] } } },
          EmptyLatentImage: { input: { required: { width: ["INT", { default: 512 }] } } },
          VAEDecode: { input: { required: {} } },
          SaveImage: { input: { required: { filename_prefix: ["STRING", { default: "ComfyUI" }] } } },
        },
      },
    });
  }

  function findFile(folder: string, name: string): string | null {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) {
        const found = findFile(path, name);
        if (found) return found;
      } else if (entry.name === name) {
        return path;
      }
    }
    return null;
  }

  test("the video card downloads the starter model and its companions and ComfyUI lists them", async ({ velto }, info) => {
    test.setTimeout(240_000);
    const { cert, key } = hubCertificate(velto.root);
    const hub = hubRepositories(velto.root);
    const comfy = comfyWithoutVideo(velto);
    const net = new PrivateNetwork();
    await net.start([HUB_ADDRESS], [{ address: HUB_ADDRESS, name: "huggingface.co" }]);
    try {
      await net.standin("downloads/server.py", 443, ["--host", HUB_ADDRESS, "--root", velto.root, "--hub", hub, "--tls-cert", cert, "--tls-key", key]);
      await velto.start({ onboardingDone: true, wrap: net.enter, env: { KH_TEST_CA_FILE: cert } });
      const browser = await chromium.launch({ executablePath: net.chromiumPath(), args: CHROMIUM_ARGS, headless: true });
      try {
        const page = await (await browser.newContext({ bypassCSP: true })).newPage();
        await openApp(page, velto.address);
        await invoke(page, "set_comfyui_path", { path: comfy });
        await invoke(page, "start_comfyui");
        await expect.poll(async () => ((await invoke(page, "comfyui_status")) as { running?: boolean }).running === true, { timeout: 30_000 }).toBe(true);
        const { port } = (await invoke(page, "comfyui_status")) as { port?: number };
        await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
        await page.getByRole("navigation", { name: "Create modes" }).locator("[data-mode='video']").click();

        const card = page.getByTestId("setup-card-video");
        await expect(card).toContainText("Local video generation needs a one-time download", { timeout: 30_000 });
        await page.screenshot({ path: info.outputPath("create-setup-card-video.png"), fullPage: true });
        await page.clock.install();
        await card.getByRole("button", { name: "Download & install" }).click();

        // Each file lands in its ComfyUI folder with the bytes the hub's listing vouches for.
        const landed = async () => FILES.every((f) => findFile(comfy, baseName(f.path)) !== null);
        await runRounds(page, landed);
        for (const f of FILES) {
          const path = findFile(comfy, baseName(f.path));
          expect(path, f.path).not.toBeNull();
          expect(path!.split("/").slice(-2)[0]).toBe(f.folder);
          expect(sha256(readFileSync(path!, "utf8"))).toBe(sha256(f.text));
        }

        // ComfyUI lists them after its next refresh; the card gives way to the prompt.
        const listed = FILES.map((f) => ({ ...LOADERS[f.folder], file: baseName(f.path), refreshes: 0 }));
        const told = spawnSync(
          net.enter[0],
          [...net.enter.slice(1), "/usr/bin/python3", "-c", COMFY_STATE_POST, `http://127.0.0.1:${port}/__state`, JSON.stringify({ listed_after: listed })],
          { encoding: "utf8" },
        );
        expect(told.status, told.stderr).toBe(0);
        await runRounds(page, async () => (await card.count()) === 0);
        await expect(card).toHaveCount(0, { timeout: 30_000 });
      } finally {
        await browser.close();
      }
    } finally {
      await net.stop();
    }
  });
});

// Posts its argument to the stand-in ComfyUI's state control (run inside the namespace).
const COMFY_STATE_POST = [
  "import sys, urllib.request",
  "request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), method='POST')",
  "urllib.request.urlopen(request, timeout=10).read()",
].join("\n");

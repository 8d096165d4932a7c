// The Create stage's one-click capability setup on the real commands: the
// background-removal card installs the node pack (from a local bare
// repository the test HOME's git maps the GitHub address to), restarts the
// stand-in ComfyUI that the backend started, and finds the RMBG node; a pack
// whose import fails ends with ComfyUI's own console line. The comeback
// rounds run on the page clock. Screenshots land in the output folder.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, invoke, test, type VeltoHost } from "./fixtures";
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

// The "ComfyUI node packs" section of Settings on the real commands: a pack
// installed from a GitHub link (served by a local bare repository that the
// test HOME's git configuration maps the GitHub address to), listed with its
// branch and commit, updated after a new commit, and moved to the Trash; a
// link with a query string refused before anything is sent.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, invoke, test } from "./fixtures";
import { openApp, openBackendsSection } from "./settings_storage_page";

const SECTION = "ComfyUI node packs";

function git(cwd: string, ...args: string[]): string {
  const run = spawnSync("git", ["-c", "user.name=Pack Author", "-c", "user.email=author@example.invalid", ...args], { cwd, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`git ${args.join(" ")} failed: ${run.stderr}`);
  return run.stdout.trim();
}

// A bare repository "owner/Pack" under `repos`, filled from a work checkout
// with one node file; answers a function that pushes one more commit.
function packRepository(root: string, repos: string): { push(file: string): string; head(): string } {
  const bare = join(repos, "owner", "Pack");
  mkdirSync(bare, { recursive: true });
  git(bare, "init", "--bare", "-q", "-b", "main");
  const work = mkdtempSync(join(root, "pack-work-"));
  git(work, "init", "-q", "-b", "main");
  const push = (file: string) => {
    writeFileSync(join(work, file), "NODE_CLASS_MAPPINGS = {}\n");
    git(work, "add", file);
    git(work, "commit", "-q", "-m", `Add ${file}`);
    git(work, "push", "-q", bare, "main");
    return git(work, "rev-parse", "--short=7", "HEAD");
  };
  return { push, head: () => git(work, "rev-parse", "--short=7", "HEAD") };
}

test("a pack installed from a GitHub link, listed, updated and moved to the Trash", async ({ velto, page }) => {
  test.setTimeout(120_000);
  // The test HOME's git sends GitHub links to the local repositories.
  const repos = join(velto.root, "repos");
  const pack = packRepository(velto.root, repos);
  const first = pack.push("__init__.py");
  mkdirSync(join(velto.root, "home"), { recursive: true });
  writeFileSync(join(velto.root, "home", ".gitconfig"), `[url "file://${repos}/"]\n\tinsteadOf = https://github.com/\n`);
  // A ComfyUI folder outside the home folder, so nothing else finds it.
  const comfy = join(velto.root, "standin", "ComfyUI");
  mkdirSync(comfy, { recursive: true });
  writeFileSync(join(comfy, "main.py"), "");

  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await invoke(page, "set_comfyui_path", { path: comfy });
  const body = await openBackendsSection(page, SECTION);
  await expect(body.getByText("No node packs in this folder yet.")).toBeVisible();
  const link = body.getByLabel("Git link of a node pack");

  // A query string is refused in the section itself.
  await link.fill("https://github.com/owner/Pack?tab=readme");
  await body.getByRole("button", { name: "Install", exact: true }).click();
  await expect(body.getByRole("alert")).toHaveText(
    "That link carries extra parts Velto AI does not accept. Paste the https link of the repository, for example https://github.com/owner/repo.",
  );
  expect((await invoke(page, "custom_node_log", { since: 0 })) as { lines: string[] }).toMatchObject({ lines: [] });

  await link.fill("https://github.com/owner/Pack");
  await body.getByRole("button", { name: "Install", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Install Pack?" });
  await expect(dialog).toContainText("A node pack is code written by its author.");
  await dialog.getByRole("button", { name: "Install", exact: true }).click();
  const log = body.locator("[data-kh-pack-log]");
  await expect(log).toContainText("Cloning https://github.com/owner/Pack into custom_nodes/Pack", { timeout: 30_000 });
  await expect(log).toContainText("Pack is ready. Restart ComfyUI to load it.");
  await expect(body.getByText("Pack is installed. Restart ComfyUI to load the change.")).toBeVisible();
  const row = body.locator('[data-kh-pack="Pack"]');
  await expect(row).toContainText("https://github.com/owner/Pack");
  await expect(row).toContainText(`main · ${first}`);

  const second = pack.push("nodes.py");
  await row.getByRole("button", { name: "Update", exact: true }).click();
  await expect(body.getByText("Pack is up to date. Restart ComfyUI to load the change.")).toBeVisible({ timeout: 30_000 });
  await expect(row).toContainText(`main · ${second}`);
  expect(existsSync(join(comfy, "custom_nodes", "Pack", "nodes.py"))).toBe(true);

  // "Remove" arms, a second click moves the folder to the Trash.
  await row.getByRole("button", { name: "Remove", exact: true }).click();
  await row.getByRole("button", { name: "Confirm", exact: true }).click();
  await expect(body.getByText("Pack is in the trash. Restart ComfyUI to load the change.")).toBeVisible({ timeout: 30_000 });
  await expect(row).toHaveCount(0);
  const trash = join(velto.root, "data", "Trash");
  expect(readdirSync(join(trash, "files"))).toEqual(["Pack"]);
  expect(existsSync(join(trash, "files", "Pack", "nodes.py"))).toBe(true);
  expect(readFileSync(join(trash, "info", "Pack.trashinfo"), "utf8")).toContain(`Path=${join(comfy, "custom_nodes", "Pack")}`);
  expect(existsSync(join(comfy, "custom_nodes", "Pack"))).toBe(false);
  expect(pack.head()).toBe(second);
});

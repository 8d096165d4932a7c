// The Create screen in the real browser host: the mode bar's cloud teasers,
// the Settings switch that hides them and the starter card while no ComfyUI
// answers; and renders on the stand-in ComfyUI that the backend starts from
// a folder: progress, result, prompt details, download through the scripted
// save dialog, an output file deleted outside, a Cancel pressed right after
// Create, the stand-in stopped and started again, and Delete to the Trash.
// Screenshots land in the output folder for review.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import type { Page, TestInfo } from "@playwright/test";
import { scenarioCatalogue } from "../src/create/workflows/testing/generic_catalogue";
import { expect, invoke, test, type VeltoHost } from "./fixtures";
import { ONBOARDED_SCRIPT } from "./settings_storage_page";

const OUTPUT = "ComfyUI_00001_.png";
const PLAN = {
  version: "0.3.40",
  state: { view_real_files: true, object_info: scenarioCatalogue({ checkpoints: ["sdxl_base.safetensors"] }) },
};

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

async function comfyRunning(page: Page): Promise<boolean> {
  return ((await invoke(page, "comfyui_status")) as { running?: boolean }).running === true;
}

async function openCreate(page: Page): Promise<void> {
  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  await expect(page.getByRole("navigation", { name: "Create modes" })).toBeVisible();
}

// Every stage the page showed, in order, as the stage's data-stage values.
async function recordStages(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const seen: string[] = ((window as any).__stages = []);
    new MutationObserver(() => {
      const stage = document.querySelector("main[aria-label='Stage'] [data-stage]")?.getAttribute("data-stage") ?? null;
      if (stage && seen.at(-1) !== stage) seen.push(stage);
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-stage"] });
  });
}

const createButton = (page: Page) => page.getByRole("button", { name: "Create", exact: true }).last();
const stage = (page: Page) => page.locator("main[aria-label='Stage'] [data-stage]");

/** The stand-in's own address: the ComfyUI port of the test's "config.json". */
function standinAddress(velto: VeltoHost): string {
  const config = JSON.parse(readFileSync(join(velto.dataHome, "velto-ai", "config.json"), "utf8")) as { comfyui_port: number };
  return `http://127.0.0.1:${config.comfyui_port}`;
}

async function standinLog(velto: VeltoHost): Promise<string[]> {
  const log = (await (await fetch(`${standinAddress(velto)}/__log`)).json()) as { method: string; path: string }[];
  return log.map((entry) => `${entry.method} ${entry.path.split("?")[0]}`);
}

/**
 * Starts the program with the stand-in ComfyUI as its ComfyUI, opens Create
 * and waits for the stand-in's checkpoint in the model picker. Answers the
 * stand-in's folder.
 */
async function openOnStandin(velto: VeltoHost, page: Page, env: Record<string, string> = {}): Promise<string> {
  const folder = comfyStandinFolder(velto.root, PLAN);
  await velto.start({ onboardingDone: true, env });
  await recordStages(page);
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  await invoke(page, "set_comfyui_path", { path: folder });
  await invoke(page, "start_comfyui");
  await expect.poll(() => comfyRunning(page), { timeout: 30_000 }).toBe(true);
  await openCreate(page);
  const picker = page.getByLabel("Model", { exact: true });
  await expect(picker.locator("option", { hasText: "sdxl base" })).toHaveCount(1, { timeout: 30_000 });
  return folder;
}

test("the mode bar's cloud teasers, the switch that hides them, and the starter card without ComfyUI", async ({ velto, page }, info) => {
  test.setTimeout(90_000);
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  await openCreate(page);

  const modes = page.getByRole("navigation", { name: "Create modes" });
  const erase = modes.locator("[data-mode='eraser']");
  await expect(erase).toHaveAttribute("title", "Erase Object, runs on Velto Cloud");
  await expect(erase.locator("[data-cloud-mark]")).toHaveCount(1);
  await expect(modes.locator("[data-mode='image'] [data-cloud-mark]")).toHaveCount(0);
  await erase.click();
  const teaser = page.getByRole("dialog", { name: "Velto Cloud" });
  await expect(teaser).toContainText("Erase Object runs on Velto Cloud.");
  await shot(page, info, "create-cloud-teaser");
  await teaser.getByRole("button", { name: "Not now" }).click();
  await expect(modes.locator("[data-mode='image']")).toHaveAttribute("aria-pressed", "true");
  // No ComfyUI answers: the image lane offers its starter bundle, and Create waits for it.
  await expect(page.getByText("Local image generation needs a one-time download")).toBeVisible({ timeout: 20_000 });
  await page.getByLabel("Prompt", { exact: true }).fill("a lighthouse at dusk");
  await expect(createButton(page)).toBeDisabled();
  await expect(createButton(page)).toHaveAttribute("title", "Set this up first: Download & install, above.");
  await shot(page, info, "create-image-setup-card");

  // With teasers off in Settings the mode that cannot run here is gone.
  await page.locator("[data-kh-header]").getByRole("button", { name: "Settings", exact: true }).click();
  const teasers = page.getByRole("switch", { name: "Show Cloud features in Local mode" });
  await expect(teasers).toHaveAttribute("aria-checked", "true");
  await teasers.click();
  await expect(teasers).toHaveAttribute("aria-checked", "false");
  await openCreate(page);
  await expect(modes.locator("[data-mode='eraser']")).toHaveCount(0);
  await expect(modes.locator("[data-mode='image']")).toBeVisible();
});

test("an image render on the stand-in ComfyUI: progress, result, details, download and a lost file", async ({ velto, page }, info) => {
  test.setTimeout(180_000);
  const dir = mkdtempSync(join(tmpdir(), "velto-create-"));
  try {
    const target = join(dir, "saved", OUTPUT);
    mkdirSync(dirname(target));
    const answers = join(dir, "answers.jsonl");
    writeFileSync(answers, `${JSON.stringify(target)}\n`);
    const folder = await openOnStandin(velto, page, { KH_DIALOG_ANSWERS: answers });
    await page.getByLabel("Prompt", { exact: true }).fill("a red fox in the snow");
    await createButton(page).click();

    const result = page.getByRole("region", { name: "Result" });
    await expect(result.locator("img")).toBeVisible({ timeout: 60_000 });
    expect(await page.evaluate(() => (window as any).__stages as string[])).toContain("progress");
    const size = await result.locator("img").evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight]);
    expect(size[0]).toBeGreaterThan(0);
    const details = result.getByText("Prompt and settings", { exact: true }).first();
    await expect(details).toBeVisible();
    await details.click();
    await expect(result).toContainText("a red fox in the snow");
    await shot(page, info, "create-result-with-details");

    // Download through the scripted save dialog.
    await result.getByRole("button", { name: "Download", exact: true }).click();
    await expect.poll(() => existsSync(target), { timeout: 15_000 }).toBe(true);
    expect(readFileSync(target).subarray(1, 4).toString("latin1")).toBe("PNG");

    // The output file gone from ComfyUI's folder: the stage says so.
    const output = join(folder, "output");
    expect(readdirSync(output)).toContain(OUTPUT);
    rmSync(join(output, OUTPUT));
    await page.reload();
    await openCreate(page);
    await page.locator("[data-kh-view=CreateExperimental] aside, [data-kh-view=CreateExperimental] [aria-label='Gallery']").first().waitFor();
    await page.getByRole("button", { name: /a red fox in the snow/ }).first().click();
    await expect(page.getByText("This file is no longer in the ComfyUI output folder.")).toBeVisible({ timeout: 20_000 });
    await shot(page, info, "create-result-file-gone");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A render the stand-in holds at its first step, so the run stays in progress.
const HELD_RENDER = {
  events: [
    { type: "execution_start", data: { prompt_id: "PROMPT_ID" } },
    { type: "progress", data: { value: 1, max: 3, prompt_id: "PROMPT_ID" } },
  ],
  queue: "running",
};

test("a Cancel right after Create is ignored and a later one stops the render", async ({ velto, page }, info) => {
  test.setTimeout(180_000);
  await openOnStandin(velto, page);
  await expect(stage(page)).toHaveAttribute("data-stage", "empty");
  await shot(page, info, "create-empty-state");
  await fetch(`${standinAddress(velto)}/__state`, { method: "POST", body: JSON.stringify({ on_prompt: HELD_RENDER }) });

  await page.getByLabel("Prompt", { exact: true }).fill("a lighthouse in the fog");
  // Create, then Cancel as soon as it shows: both inside the page, well within the grace.
  const gap = await page.evaluate(async () => {
    const named = (text: string) => [...document.querySelectorAll("button")].filter((b) => b.textContent?.trim() === text).at(-1);
    const pressed = performance.now();
    named("Create")!.click();
    for (;;) {
      const cancel = named("Cancel");
      if (cancel) {
        cancel.click();
        return performance.now() - pressed;
      }
      if (performance.now() - pressed > 300) throw new Error("no Cancel button within 300 ms of Create");
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  expect(gap).toBeLessThan(400);

  // The render goes on: the stand-in's first step shows and nothing was interrupted.
  await expect(page.getByRole("progressbar")).toBeVisible({ timeout: 30_000 });
  await expect(stage(page)).toHaveAttribute("data-stage", "progress");
  // The progress stage shows while the models are still being checked, before
  // the prompt reaches the stand-in.
  await expect.poll(() => standinLog(velto), { timeout: 30_000 }).toContain("POST /prompt");
  expect(await standinLog(velto)).not.toContain("POST /interrupt");
  await shot(page, info, "create-render-in-progress");

  await page.getByRole("button", { name: "Cancel", exact: true }).last().click();
  await expect.poll(() => standinLog(velto), { timeout: 15_000 }).toContain("POST /interrupt");
  await expect(createButton(page)).toBeVisible({ timeout: 15_000 });
});

test("the stand-in stopped: the gallery's offline text, back by itself after a restart, then Delete moves the file to the Trash", async ({ velto, page }, info) => {
  test.setTimeout(180_000);
  const folder = await openOnStandin(velto, page);
  await page.getByLabel("Prompt", { exact: true }).fill("a harbour at night");
  await createButton(page).click();
  const result = page.getByRole("region", { name: "Result" });
  await expect(result.locator("img")).toBeVisible({ timeout: 60_000 });
  const output = join(folder, "output", OUTPUT);
  expect(existsSync(output)).toBe(true);

  // Stopped: the gallery says where the render is.
  await invoke(page, "stop_comfyui");
  await expect.poll(() => comfyRunning(page), { timeout: 30_000 }).toBe(false);
  await page.clock.install();
  await page.reload();
  await openCreate(page);
  const tile = page.locator("[data-gallery-item]");
  await expect(tile).toHaveCount(1, { timeout: 20_000 });
  await expect(tile).toContainText("Local render, but the local engine isn't reachable", { timeout: 20_000 });
  await expect(tile).toHaveAttribute("title", "Local render, but the local engine isn't reachable");
  await shot(page, info, "create-gallery-engine-offline");

  // Started again: the 10 s availability poll brings the render back on its own.
  await invoke(page, "start_comfyui");
  await expect.poll(() => comfyRunning(page), { timeout: 30_000 }).toBe(true);
  await page.clock.fastForward(10_000);
  await expect(tile.locator("img")).toBeVisible({ timeout: 10_000 });
  await expect(tile).not.toContainText("isn't reachable");

  // Delete: the gallery lets go of it and the file lands in the test's Trash.
  await tile.hover();
  await tile.getByRole("button", { name: "Delete (moves the file to the Trash)" }).click();
  await expect(tile).toHaveCount(0);
  const trashed = join(velto.dataHome, "Trash", "files", OUTPUT);
  await expect.poll(() => existsSync(trashed), { timeout: 15_000 }).toBe(true);
  expect(existsSync(output)).toBe(false);
  expect(readFileSync(trashed).subarray(1, 4).toString("latin1")).toBe("PNG");
  expect(readFileSync(join(velto.dataHome, "Trash", "info", `${OUTPUT}.trashinfo`), "utf8")).toContain(`Path=${output}`);
});

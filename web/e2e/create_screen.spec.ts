// The Create screen in the real browser host: the mode bar's cloud teasers,
// the Settings switch that hides them and the starter card while no ComfyUI
// answers; and an image render on the stand-in ComfyUI that the backend
// starts from a folder (progress, result, prompt details, download through
// the scripted save dialog, and an output file deleted outside). Screenshots land in the output folder for review.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import type { Page, TestInfo } from "@playwright/test";
import { scenarioCatalogue } from "../src/create/workflows/testing/generic_catalogue";
import { expect, invoke, test, type VeltoHost } from "./fixtures";
import { ONBOARDED_SCRIPT } from "./settings_storage_page";

const OUTPUT = "ComfyUI_00001_.png";

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

// A ComfyUI folder the backend starts as its ComfyUI: the stand-in's main.py
// with the API stand-in beside it, in a venv of its own; `plan` is its
// "standin.json" (rewritten by a case to report another version).
function comfyFolder(velto: VeltoHost, plan: Record<string, unknown>): string {
  return comfyStandinFolder(velto.root, plan);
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
    const folder = comfyFolder(velto, {
      version: "0.3.40",
      state: { view_real_files: true, object_info: scenarioCatalogue({ checkpoints: ["sdxl_base.safetensors"] }) },
    });
    await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
    await recordStages(page);
    await page.addInitScript(ONBOARDED_SCRIPT);
    await page.goto(velto.address);
    await invoke(page, "set_comfyui_path", { path: folder });
    await invoke(page, "start_comfyui");
    await expect.poll(() => comfyRunning(page), { timeout: 30_000 }).toBe(true);

    await openCreate(page);
    const picker = page.getByLabel("Model", { exact: true });
    await expect(picker.locator("option", { hasText: "sdxl base" })).toHaveCount(1, { timeout: 30_000 });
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

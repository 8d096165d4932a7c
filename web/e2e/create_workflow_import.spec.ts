// The "Workflows & tags" dialog in the real browser host, on the stand-in
// ComfyUI that the backend starts from a folder: a canvas workflow with a
// bypassed LoRA loader converted with the stand-in's node definitions, a
// workflow with a node ComfyUI does not know (the missing-packs panel and the
// way to the node-pack settings), tags, and the How it works page; then a
// workflow paired with a model by a tag, picked in Advanced settings, and
// the next render submitting that graph with the prompt and seed written in.
// Screenshots land in the output folder for review.
import { comfyStandinFolder } from "./comfy_standin_folder";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page, TestInfo } from "@playwright/test";
import { expect, invoke, test, type VeltoHost } from "./fixtures";
import { ONBOARDED_SCRIPT } from "./settings_storage_page";

const HERE = dirname(fileURLToPath(import.meta.url));
const FIXTURES = resolve(HERE, "..", "src", "create", "imported", "fixtures");
const fixture = (name: string) => JSON.parse(readFileSync(join(FIXTURES, name), "utf8"));

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`), fullPage: true });
}

// A ComfyUI folder the backend starts as its ComfyUI: the stand-in's main.py
// with the API stand-in beside it, answering `state` from the start.
function comfyFolder(velto: VeltoHost, state: Record<string, unknown>): string {
  return comfyStandinFolder(velto.root, { version: "0.3.40", state });
}

test("importing workflows in the Workflows & tags dialog", async ({ velto, page }, info) => {
  test.setTimeout(120_000);
  const folder = comfyFolder(velto, { object_info: fixture("definitions.json") });
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  await invoke(page, "set_comfyui_path", { path: folder });
  await invoke(page, "start_comfyui");
  await expect
    .poll(async () => ((await invoke(page, "comfyui_status")) as { running?: boolean }).running === true, { timeout: 30_000 })
    .toBe(true);

  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  await page.locator("button[title='Workflows & tags']").click();
  const dialog = page.getByRole("dialog", { name: "Workflows & tags" });
  await expect(dialog.getByRole("tab")).toHaveText(["Workflows", "Models", "Tags", "How it works"]);

  // A canvas save with a bypassed LoRA loader, converted with ComfyUI's definitions.
  await dialog.getByLabel("Workflow name (optional)").fill("x");
  const paste = dialog.getByLabel("Or paste the workflow JSON here");
  await paste.fill(JSON.stringify(fixture("bypassed_lora.json")));
  await dialog.getByRole("button", { name: "Install pasted workflow" }).click();
  await expect(dialog).toContainText('Installed "x". Converted from the regular ComfyUI format (1 bypassed node passed through).', { timeout: 20_000 });
  await expect(dialog.locator("[data-kh-workflow]")).toHaveCount(1);
  await shot(page, info, "workflows-dialog-installed");

  // A node ComfyUI does not know: nothing stored, the panel names it.
  const unknown = fixture("bypassed_lora.json");
  unknown.nodes.find((n: { id: number }) => n.id === 7).type = "FancyDecode";
  await dialog.getByLabel("Workflow name (optional)").fill("y");
  await paste.fill(JSON.stringify(unknown));
  await dialog.getByRole("button", { name: "Install pasted workflow" }).click();
  await expect(dialog).toContainText("ComfyUI does not know these nodes: FancyDecode.", { timeout: 20_000 });
  await expect(dialog).toContainText("Velto AI does not know which pack brings this node: FancyDecode.");
  await expect(dialog.locator("[data-kh-workflow]")).toHaveCount(1);
  await shot(page, info, "workflows-dialog-missing-packs");

  // Tags: one made on the Tags view, given to the workflow.
  await dialog.getByRole("tab", { name: "Tags" }).click();
  await dialog.getByLabel("New tag, for example Wan 2.2").fill("SDXL");
  await dialog.getByLabel("New tag, for example Wan 2.2").press("Enter");
  await expect(dialog.locator("[data-kh-tag='SDXL']")).toHaveCount(1);
  await shot(page, info, "workflows-dialog-tags");
  await dialog.getByRole("tab", { name: "Workflows" }).click();
  await dialog.getByRole("group", { name: "Compatibility tags" }).getByRole("button", { name: "SDXL" }).click();
  await expect(dialog.getByRole("group", { name: "Compatibility tags" }).getByRole("button", { name: "SDXL" })).toHaveAttribute("aria-pressed", "true");

  await dialog.getByRole("tab", { name: "Models" }).click();
  await shot(page, info, "workflows-dialog-models");
  await dialog.getByRole("tab", { name: "How it works" }).click();
  await expect(dialog.locator("ol > li")).toHaveCount(7);
  await shot(page, info, "workflows-dialog-how-it-works");

  // "Open node packs" closes the dialog and lands on the node-pack settings.
  await dialog.getByRole("tab", { name: "Workflows" }).click();
  await paste.fill(JSON.stringify(unknown));
  await dialog.getByRole("button", { name: "Install pasted workflow" }).click();
  await dialog.getByRole("button", { name: "Open node packs" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator("[data-kh-node-packs]")).toBeVisible({ timeout: 20_000 });
});

// The stand-in's address, from the ComfyUI port the fixture wrote in "config.json".
function comfyAddress(velto: VeltoHost): string {
  const config = JSON.parse(readFileSync(join(velto.dataHome, "velto-ai", "config.json"), "utf8"));
  return `http://127.0.0.1:${config.comfyui_port}`;
}

test("a tagged workflow picked in Advanced settings runs the next render", async ({ velto, page }, info) => {
  test.setTimeout(180_000);
  const folder = comfyFolder(velto, { object_info: fixture("definitions.json"), view_real_files: true });
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  await invoke(page, "set_comfyui_path", { path: folder });
  await invoke(page, "start_comfyui");
  await expect
    .poll(async () => ((await invoke(page, "comfyui_status")) as { running?: boolean }).running === true, { timeout: 30_000 })
    .toBe(true);

  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  await expect(page.getByLabel("Model", { exact: true }).locator("option", { hasText: "sdxl base" })).toHaveCount(1, { timeout: 30_000 });

  await page.locator("button[title='Workflows & tags']").click();
  const dialog = page.getByRole("dialog", { name: "Workflows & tags" });
  await dialog.getByLabel("Workflow name (optional)").fill("x");
  await dialog.getByLabel("Or paste the workflow JSON here").fill(JSON.stringify(fixture("bypassed_lora.json")));
  await dialog.getByRole("button", { name: "Install pasted workflow" }).click();
  await expect(dialog).toContainText('Installed "x".', { timeout: 20_000 });
  await dialog.getByRole("tab", { name: "Tags" }).click();
  await dialog.getByLabel("New tag, for example Wan 2.2").fill("SDXL");
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await dialog.getByRole("tab", { name: "Workflows" }).click();
  await dialog.getByRole("group", { name: "Compatibility tags" }).getByRole("button", { name: "SDXL" }).click();
  await dialog.getByRole("tab", { name: "Models" }).click();
  const model = dialog.locator("[data-kh-model='sdxl_base.safetensors']");
  await expect(model).toHaveCount(1, { timeout: 20_000 });
  await model.getByRole("group", { name: "Model tags" }).getByRole("button", { name: "SDXL" }).click();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);

  await page.getByLabel("Model", { exact: true }).selectOption({ label: (await page.getByLabel("Model", { exact: true }).locator("option", { hasText: "sdxl base" }).textContent())! });
  await page.getByRole("button", { name: "Advanced settings" }).first().click();
  const workflow = page.getByRole("combobox", { name: "Workflow", exact: true });
  await expect(workflow.locator("option")).toHaveText(["Auto (Use the built-in workflow)", "x · Image"], { timeout: 20_000 });
  await workflow.selectOption({ label: "x · Image" });
  await expect(page.getByRole("region", { name: "Workflow parameters" })).toBeVisible();
  await page.getByRole("region", { name: "Workflow parameters" }).scrollIntoViewIfNeeded();
  await shot(page, info, "advanced-settings-workflow");
  await page.keyboard.press("Escape");

  await page.getByLabel("Prompt", { exact: true }).fill("a red fox in the snow");
  await page.getByRole("button", { name: "Create", exact: true }).last().click();
  await expect(page.getByRole("region", { name: "Result" }).locator("img")).toBeVisible({ timeout: 60_000 });

  const log = (await (await fetch(comfyAddress(velto) + "/__log")).json()) as { path: string; body: string }[];
  const sent = JSON.parse(log.filter((r) => r.path === "/prompt").at(-1)!.body).prompt;
  expect(sent["3"].inputs.text).toBe("a red fox in the snow");
  expect(sent["5"].class_type).toBe("KSampler");
  expect(sent["5"].inputs.model).toEqual(["1", 0]);
  // The panel's −1 means a fresh random seed: ComfyUI refuses a negative one.
  expect(Number.isInteger(sent["5"].inputs.seed) && sent["5"].inputs.seed >= 0).toBe(true);
  expect(sent["1"].inputs.ckpt_name).toBe("sdxl_base.safetensors");
});

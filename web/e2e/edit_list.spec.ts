// A list of images edited one after another, in the real browser host on the
// stand-in ComfyUI that the backend starts from a folder: three images
// dropped on the Edit stage make one list and three renders in order, each
// result named after its image; then a failure that repeats stops a list of
// ten after three, and the seven not started stay as the list.
import { comfyStandinFolder } from "./comfy_standin_folder";
import type { Page } from "@playwright/test";
import { scenarioCatalogue } from "../src/create/workflows/testing/generic_catalogue";
import { expect, invoke, test, type VeltoHost } from "./fixtures";
import { ONE_PIXEL_PNG } from "./png_fixture";
import { ONBOARDED_SCRIPT } from "./settings_storage_page";

// The stand-in's main.py and API module in a ComfyUI folder with a venv of its own.
function comfyFolder(velto: VeltoHost): string {
  return comfyStandinFolder(velto.root, {
    version: "0.3.40",
    state: { view_real_files: true, object_info: scenarioCatalogue({ checkpoints: ["sdxl_base.safetensors"] }) },
  });
}

async function comfyPort(page: Page): Promise<number> {
  const status = (await invoke(page, "comfyui_status")) as { running?: boolean; port?: number };
  return status.running && typeof status.port === "number" ? status.port : 0;
}

async function post(port: number, path: string, body: unknown): Promise<void> {
  const answer = await fetch(`http://127.0.0.1:${port}${path}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  expect(answer.ok).toBe(true);
}

/** The images the LoadImage nodes of every submitted prompt named, one list per prompt, in order. */
async function promptImages(port: number): Promise<string[][]> {
  const log = (await (await fetch(`http://127.0.0.1:${port}/__log`)).json()) as { method: string; path: string; body: string }[];
  return log
    .filter((entry) => entry.method === "POST" && /^(\/api)?\/prompt$/.test(entry.path))
    .map((entry) => {
      const graph = (JSON.parse(entry.body) as { prompt: Record<string, { class_type: string; inputs: { image?: unknown } }> }).prompt;
      return Object.values(graph)
        .filter((node) => node.class_type === "LoadImage")
        .map((node) => String(node.inputs.image));
    });
}

/** Drops PNG files with these names on the stage, as a drag from the file manager would. */
async function dropImages(page: Page, names: string[]): Promise<void> {
  await page.locator("[data-stage='drop-zone']").evaluate(
    (zone, { names, png }) => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      for (const name of names) data.items.add(new File([bytes], name, { type: "image/png" }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    },
    { names, png: ONE_PIXEL_PNG.toString("base64") },
  );
}

test("three dropped images run one after another, and a repeated failure stops a list of ten", async ({ velto, page }, info) => {
  test.setTimeout(240_000);
  const folder = comfyFolder(velto);
  await velto.start({ onboardingDone: true });
  await page.addInitScript(ONBOARDED_SCRIPT);
  await page.goto(velto.address);
  await invoke(page, "set_comfyui_path", { path: folder });
  await invoke(page, "start_comfyui");
  await expect.poll(() => comfyPort(page), { timeout: 30_000 }).toBeGreaterThan(0);
  const port = await comfyPort(page);

  await page.locator("[data-kh-header]").getByRole("button", { name: "Create", exact: true }).click();
  const modes = page.getByRole("navigation", { name: "Create modes" });
  await modes.locator("[data-mode='edit']").click();
  await expect(page.locator("[data-stage='drop-zone']")).toBeVisible({ timeout: 30_000 });
  // Create answers "No image model selected" until the stand-in's model list has loaded.
  const picker = page.getByLabel("Model", { exact: true });
  await expect(picker.locator("option", { hasText: "sdxl base" })).toHaveCount(1, { timeout: 30_000 });

  await dropImages(page, ["img3.png", "img1.png", "img2.png"]);
  const list = page.getByRole("region", { name: "Image list" });
  await expect(list).toContainText("3 images. Each one gets the same run, one after the other.", { timeout: 20_000 });
  await page.getByLabel("Prompt", { exact: true }).fill("make it a watercolor");
  await page.screenshot({ path: info.outputPath("edit-list-ready.png"), fullPage: true });
  await page.getByRole("button", { name: "Create", exact: true }).last().click();

  const tiles = page.locator("[data-gallery-item]");
  await expect(tiles).toHaveCount(3, { timeout: 90_000 });
  // Newest first: the list ran in name order.
  expect(await tiles.evaluateAll((all) => all.map((tile) => tile.getAttribute("title")))).toEqual(["From img3.png", "From img2.png", "From img1.png"]);
  // Each render loaded its own image, in the same order.
  expect(await promptImages(port)).toEqual([["img1.png"], ["img2.png"], ["img3.png"]]);
  await expect(list).toHaveCount(0);

  // Every prompt now fails the same way.
  await post(port, "/__state", { prompt_status: 500, prompt_body: JSON.stringify({ error: { type: "server_error", message: "The stand-in is out of memory" } }) });
  await modes.locator("[data-mode='image']").click();
  await modes.locator("[data-mode='edit']").click();
  await dropImages(page, Array.from({ length: 10 }, (_, i) => `batch${i + 1}.png`));
  await expect(list).toContainText("10 images.", { timeout: 20_000 });
  await page.getByRole("button", { name: "Create", exact: true }).last().click();
  const summary = page.getByText(/The same error came back 3 times, so the other 7 were not started\./);
  await expect(summary).toBeVisible({ timeout: 90_000 });
  await expect(summary).toContainText("0 of 10 images are done. 3 failed: batch1.png, batch2.png, batch3.png.");
  await expect(summary).toContainText("The stand-in is out of memory");
  await expect(list).toContainText("7 images. Each one gets the same run, one after the other.");
  // Three more prompts were sent, for the first three of the ten.
  expect((await promptImages(port)).slice(3)).toEqual([["batch1.png"], ["batch2.png"], ["batch3.png"]]);
  await page.screenshot({ path: info.outputPath("edit-list-repeated-failure.png"), fullPage: true });
});

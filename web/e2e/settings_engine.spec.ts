// The "Velto Engine (expert)" section against the real built-in engine on a
// tiny model: the flash-attention guard blocks the restart, and "Apply &
// Restart Engine" brings the engine back with the new settings. This file
// starts a real engine (fixed ports), so it runs in the one-worker project.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { REPO_ROOT } from "../src/testing/standin";
import { expect, invoke, test } from "./fixtures";
import { profileScript } from "./settings_helpers";
import { openApp, openBackendsSection } from "./settings_storage_page";

interface Status {
  running: boolean;
  healthy: boolean;
  port: number;
  model_path: string | null;
  ctx: number | null;
}

test("Apply & Restart Engine restarts the running engine with the new settings", async ({ velto, page }, testInfo) => {
  test.setTimeout(240_000);
  await velto.start({ onboardingDone: true });
  const models = join(velto.backupDir, "models");
  mkdirSync(models, { recursive: true });
  const model = join(models, "tiny-settings.gguf");
  execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), model, "--ctx", "4096"]);
  const tuning = { ctx: 4096, ctxChosen: true, flashAttn: "auto", cacheTypeK: "f16", cacheTypeV: "f16", threads: -1, gpuLayers: -1, mlock: false, noMmap: false };
  // The page keeps the engine on the picked model with the saved settings: when
  // its model list picks up the new file while the start below is still on its
  // way, it starts the engine itself. Saved beforehand, the settings are the
  // ones this start uses, so either start gives the same engine.
  await page.addInitScript(profileScript({ builtinEngine: tuning }));
  await openApp(page, velto.address);
  await invoke(page, "start_bundled_engine", { modelPath: model, tuning });

  const engine = await openBackendsSection(page, "Velto Engine (expert)");
  await expect(engine.getByText("Engine running · tiny-settings · ctx 4096")).toBeVisible({ timeout: 60_000 });
  await expect(engine.getByText(/^Port: \d+/)).toBeVisible();
  const apply = engine.getByRole("button", { name: "Apply & Restart Engine" });

  await engine.getByLabel("Flash attention").selectOption("off");
  await engine.getByLabel("KV cache — V type").selectOption("q8_0");
  await expect(apply).toBeDisabled();
  await expect(engine.getByText("Changes are not live yet — restart the engine to apply them.")).toBeVisible();
  await page.locator("#set-velto-engine-expert").screenshot({ path: testInfo.outputPath("engine-expert-running-flash-warning.png") });

  await engine.getByLabel("KV cache — V type").selectOption("f16");
  await expect(apply).toBeEnabled();
  await engine.getByLabel("Context length (tokens)").fill("2048");
  await apply.click();
  await expect(engine.getByText("Engine is running with the settings above.")).toBeVisible({ timeout: 120_000 });
  await expect(engine.getByLabel("Applied")).toBeVisible();

  const status = (await invoke(page, "bundled_engine_status")) as Status;
  expect(status).toMatchObject({ running: true, healthy: true, model_path: model, ctx: 2048 });
  await expect(engine.getByText("Engine running · tiny-settings · ctx 2048")).toBeVisible();
});

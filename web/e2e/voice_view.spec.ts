// The Voice view against the real voice-loop commands: a copy of velto whose
// resource folder holds the stand-in sidecar, first not set up, then with a
// complete install written beside it; start, state, voice, stop, and a
// sidecar that fails at start.
import type { Page } from "@playwright/test";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, cpSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { STANDINS_DIR } from "../src/testing/standin";
import { expect, invoke, test, VELTO, type VeltoHost } from "./fixtures";

const sha256 = (bytes: string) => createHash("sha256").update(bytes).digest("hex");
const MODEL_FILES: Record<string, string> = { "stt/model.bin": "speech model", "voices/alba.bin": "alba", "voices/bob.bin": "bob voice" };
const REQUIREMENTS = "uvicorn==0.30.0\n";
const PYTHON_VERSION = "3.12.0";

function fileSpec(path: string) {
  return { path, url: `https://127.0.0.1:9/${path}`, size: MODEL_FILES[path].length, sha256: sha256(MODEL_FILES[path]) };
}

// An installed-layout copy of velto ("bin/velto" and "lib/velto-ai") whose
// "resources/voice_loop" holds the stand-in sidecar, its requirements, a
// model list with two voices, and a Python list.
function veltoWithStandinSidecar(velto: VeltoHost): { binary: string; resources: string } {
  const prefix = join(velto.root, "program");
  const resources = join(prefix, "lib", "velto-ai", "resources", "voice_loop");
  mkdirSync(resources, { recursive: true });
  mkdirSync(join(prefix, "bin"), { recursive: true });
  const binary = join(prefix, "bin", "velto");
  copyFileSync(VELTO, binary);
  chmodSync(binary, 0o755);
  cpSync(join(STANDINS_DIR, "kh_voice_loop"), join(resources, "kh_voice_loop"), { recursive: true });
  writeFileSync(join(resources, "requirements.txt"), REQUIREMENTS);
  const model = (id: string, role: string, name: string, path: string) => ({ id, role, name, license: "MIT", revision: "r1", files: [fileSpec(path)] });
  writeFileSync(
    join(resources, "models.json"),
    JSON.stringify({
      schema: 1,
      models: [
        model("stt", "stt", "Speech recognition", "stt/model.bin"),
        model("tts-voice-alba", "tts-voice", "Alba", "voices/alba.bin"),
        model("tts-voice-bob", "tts-voice", "Bob", "voices/bob.bin"),
      ],
    }),
  );
  writeFileSync(
    join(resources, "python.json"),
    JSON.stringify({
      schema: 1,
      version: PYTHON_VERSION,
      builds: [{ target: "x86_64-unknown-linux-gnu", url: "https://127.0.0.1:9/python.tar.gz", size: 10, sha256: sha256("python"), exe: "bin/python3.12" }],
    }),
  );
  return { binary, resources };
}

// What a finished setup leaves in the voice install folder.
function writeCompleteInstall(installDir: string): void {
  mkdirSync(join(installDir, "venv", "bin"), { recursive: true });
  mkdirSync(join(installDir, "python"), { recursive: true });
  writeFileSync(join(installDir, "venv", "pyvenv.cfg"), "home = /usr/bin\n");
  symlinkSync("/usr/bin/python3", join(installDir, "venv", "bin", "python"));
  const verified: Record<string, string> = {};
  for (const [path, bytes] of Object.entries(MODEL_FILES)) {
    const target = join(installDir, "models", ...path.split("/"));
    mkdirSync(join(target, ".."), { recursive: true });
    writeFileSync(target, bytes);
    verified[path] = sha256(bytes);
  }
  writeFileSync(
    join(installDir, "install.json"),
    JSON.stringify({ python_version: PYTHON_VERSION, requirements_sha256: sha256(REQUIREMENTS), verified_models: verified, voice: "alba" }),
  );
}

async function openVoiceView(page: Page): Promise<void> {
  await page.locator("[data-kh-header]").getByRole("button", { name: "Voice", exact: true }).click();
  await expect(page.locator("[data-kh-view=VoiceView]")).toBeVisible();
}

test("the Voice view sets up, starts, stops and shows the voice loop's state", async ({ velto, page }, info) => {
  test.setTimeout(120_000);
  const { binary, resources } = veltoWithStandinSidecar(velto);
  await velto.start({ onboardingDone: true, binary });
  await page.goto(velto.address);
  await expect(page.locator("[data-kh-header]")).toBeVisible({ timeout: 20_000 });
  await openVoiceView(page);
  const view = page.locator("[data-kh-view=VoiceView]");

  // Not set up: what the setup needs, and its button.
  await expect(view.getByText("The voice loop is not set up yet.")).toBeVisible();
  await expect(view.getByText(/^The setup downloads .+ and needs .+ of disk space\.$/)).toBeVisible();
  await expect(view.getByRole("button", { name: "Set up", exact: true })).toBeEnabled();
  await view.screenshot({ path: info.outputPath("voice-not-set-up.png") });

  const { installDir } = (await invoke(page, "voice_loop_status")) as { installDir: string };
  writeCompleteInstall(installDir);
  await page.reload();
  await openVoiceView(page);

  const state = view.locator("[data-kh-voice-state]");
  await expect(state).toHaveText("Stopped");
  await view.getByRole("button", { name: "Start", exact: true }).click();
  await expect(state).toHaveText(/^Running on port \d+/, { timeout: 60_000 });
  const record = JSON.parse(readFileSync(join(resources, "standin-record.json"), "utf8")) as { port: number; argv: string[] };
  await expect(state).toContainText(`port ${record.port}`);
  await view.screenshot({ path: info.outputPath("voice-running.png") });
  expect(record.argv.slice(1)).toEqual(["--port", "0", "--models-dir", join(installDir, "models")]);

  // Both voices are on this machine: picking one only records it.
  const voice = view.getByLabel("Voice", { exact: true });
  await expect(voice).toHaveValue("alba");
  await voice.selectOption("bob");
  await expect(voice).toHaveValue("bob");
  expect(JSON.parse(readFileSync(join(installDir, "install.json"), "utf8")).voice).toBe("bob");

  await view.getByRole("button", { name: "Stop", exact: true }).click();
  await expect(state).toHaveText("Stopped", { timeout: 30_000 });

  // A sidecar that cannot start: the state says failed, with its reason once.
  writeFileSync(join(resources, "standin.json"), JSON.stringify({ fatal: { code: "model_load", message: "The speech model could not be loaded." } }));
  await view.getByRole("button", { name: "Start", exact: true }).click();
  await expect(state).toHaveText("Failed", { timeout: 60_000 });
  await expect(view.getByText("The speech model could not be loaded.", { exact: true })).toHaveCount(1);
  await view.screenshot({ path: info.outputPath("voice-failed.png") });
});

// A ComfyUI folder the backend starts as its ComfyUI, for browser cases: the
// stand-in's main.py (with the API stand-in it serves through and its upload
// receiver) and "comfy" package, in a venv of its own. It sits under
// ROOT/standin, outside the test's home folder, so nothing finds and starts it
// before the test does.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const COMFY_STANDIN_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "standins", "comfyui");

/** Makes the folder; `plan` is its "standin.json". Answers the folder. */
export function comfyStandinFolder(root: string, plan: Record<string, unknown>): string {
  const folder = join(root, "standin", "ComfyUI");
  mkdirSync(join(folder, "comfy"), { recursive: true });
  for (const file of ["main.py", "api_server.py", "upload_receiver.py"]) copyFileSync(join(COMFY_STANDIN_DIR, file), join(folder, file));
  copyFileSync(join(COMFY_STANDIN_DIR, "comfy", "__init__.py"), join(folder, "comfy", "__init__.py"));
  writeFileSync(join(folder, "standin.json"), JSON.stringify(plan));
  const venv = spawnSync("/usr/bin/python3", ["-m", "venv", "--without-pip", join(folder, "venv")], { encoding: "utf8" });
  if (venv.status !== 0) throw new Error(`python3 -m venv failed: ${venv.stderr}`);
  return folder;
}

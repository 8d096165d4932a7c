// The image-and-video step: finding an existing ComfyUI, picking among
// several, connecting one by path, and installing a fresh one (Python first
// when the machine has none).
import { backendCall, localFetch } from "../bridge/backend";
import { comfyuiUrl, readComfyAddress } from "../comfy/address";
import { errorMessage, withDetails, withInstallerOutput } from "./installer_text";
import { runInstallPoll } from "./install_poll";
import { onboarding, type ComfyInstall } from "./store";

export const COMFY_PROBE_TIMEOUT_MS = 2_000;
export const COMFY_POLL_MS = 2_000;
export const PYTHON_INSTALL_LINE = "Looking for Python 3, else setting up Velto AI's own Python 3.12…";
export const COMFY_INSTALL_LINE = "Starting ComfyUI installation...";

function installsOf(answer: unknown): ComfyInstall[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === "object" && typeof entry.path === "string")
    .map((entry) => ({
      path: entry.path as string,
      complete: entry.complete === true,
      source: typeof entry.source === "string" ? entry.source : "",
      hasEmbeddedPython: entry.has_embedded_python === true,
    }));
}

function take(path: string, complete: boolean): void {
  onboarding().patchComfy({ found: { path, complete }, ready: complete, installs: [] });
}

// ComfyUI answers its folder list as a JSON object. Without the desktop shell
// the probe goes to this page's own server, whose fallback page also answers
// 200, so a success alone does not mean ComfyUI is there.
async function answersFolderPaths(response: Response): Promise<boolean> {
  try {
    const body: unknown = JSON.parse(await response.text());
    return typeof body === "object" && body !== null && !Array.isArray(body);
  } catch {
    return false;
  }
}

async function findOrProbe(): Promise<void> {
  try {
    const answer = (await backendCall("find_comfyui")) as Record<string, unknown> | null;
    if (answer?.found === true && typeof answer.path === "string") {
      take(answer.path, answer.complete !== false);
      return;
    }
  } catch {
    // a running ComfyUI may still answer
  }
  await readComfyAddress();
  try {
    const response = await localFetch(comfyuiUrl("/internal/folder_paths"), { timeoutMs: COMFY_PROBE_TIMEOUT_MS });
    if (response.ok && (await answersFolderPaths(response))) {
      onboarding().patchComfy({ found: { path: "", complete: true }, ready: true });
      return;
    }
  } catch {
    // not running either
  }
  onboarding().patchComfy({ found: null, ready: false });
}

// Runs once per onboarding, on the step's first entry.
export async function lookForComfy(): Promise<void> {
  if (onboarding().comfy.looked) return;
  onboarding().patchComfy({ looked: true, looking: true });
  try {
    let installs: ComfyInstall[] | null;
    try {
      installs = installsOf(await backendCall("detect_all_comfyui_installs"));
    } catch {
      installs = null;
    }
    if (installs && installs.length > 1) {
      onboarding().patchComfy({ installs });
    } else if (installs && installs.length === 1) {
      const [only] = installs;
      take(only.path, only.complete);
      try {
        await backendCall("set_comfyui_path", { path: only.path });
      } catch (error) {
        onboarding().job("comfyui", {
          type: "warn",
          error: withDetails(
            `Velto AI found ComfyUI at ${only.path} but could not save that location. Starting it may not work; set the path by hand below.`,
            errorMessage(error),
          ),
        });
      }
    } else {
      await findOrProbe();
    }
  } finally {
    onboarding().patchComfy({ looking: false });
  }
}

export async function rescanComfy(): Promise<void> {
  onboarding().patchComfy({ looking: true });
  try {
    await findOrProbe();
  } finally {
    onboarding().patchComfy({ looking: false });
  }
}

export async function pickComfyInstall(install: ComfyInstall): Promise<void> {
  onboarding().job("comfyui", { type: "warn", error: "" });
  try {
    await backendCall("set_comfyui_path", { path: install.path });
    take(install.path, install.complete);
  } catch {
    onboarding().job("comfyui", {
      type: "warn",
      error: `Could not switch ComfyUI to ${install.path}. Velto AI will keep using the location it had — try the pick again, or enter the path by hand below.`,
    });
  }
}

export function noneOfTheseInstalls(): void {
  onboarding().patchComfy({ installs: [], found: null, ready: false });
}

export const COMFY_START_AFTER_INSTALL_TEXT =
  "ComfyUI is installed but did not start. You can start it from Settings → ComfyUI later; the rest of the setup is unaffected.";
export const COMFY_START_AFTER_CONNECT_TEXT =
  "The path was saved, but ComfyUI did not start from it. Check that the folder holds a complete ComfyUI install, then start it from Settings → ComfyUI.";

// "Connect": nothing happens for an empty path.
export async function connectComfy(rawPath: string): Promise<void> {
  const path = rawPath.trim();
  if (!path) return;
  onboarding().job("comfyui", { type: "warn", error: "" });
  try {
    await backendCall("set_comfyui_path", { path });
  } catch (error) {
    onboarding().job("comfyui", { type: "warn", error: errorMessage(error) || "Invalid path" });
    return;
  }
  onboarding().patchComfy({ found: { path, complete: true }, ready: true });
  try {
    await backendCall("start_comfyui");
  } catch {
    onboarding().job("comfyui", { type: "warn", error: COMFY_START_AFTER_CONNECT_TEXT });
  }
}

async function ensurePython(sleep?: (ms: number) => Promise<void>): Promise<boolean> {
  try {
    const check = await backendCall("python_check");
    if (check?.available === true) return true;
  } catch {
    // treated as missing
  }
  onboarding().job("python", { type: "start", at: Date.now(), line: PYTHON_INSTALL_LINE });
  try {
    const end = await runInstallPoll({
      start: async () => {
        try {
          return await backendCall("install_python");
        } catch (error) {
          throw new Error(errorMessage(error) || "Python install failed to start");
        }
      },
      status: () => backendCall("install_python_status"),
      intervalMs: COMFY_POLL_MS,
      ends: ["complete", "already_installed", "error"],
      progress: (progress) => onboarding().job("python", { type: "progress", ...progress }),
      sleep,
    });
    if (end.status === "error") {
      onboarding().job("python", { type: "fail", error: withInstallerOutput("Installing Python did not finish.", end.logs) });
      return false;
    }
    onboarding().job("python", { type: "ready" });
    return true;
  } catch (error) {
    onboarding().job("python", { type: "fail", error: errorMessage(error) || "Python install failed to start" });
    return false;
  }
}

export async function installComfy(sleep?: (ms: number) => Promise<void>): Promise<void> {
  if (!(await ensurePython(sleep))) return;
  onboarding().job("comfyui", { type: "start", at: Date.now(), line: COMFY_INSTALL_LINE });
  let end;
  try {
    end = await runInstallPoll({
      start: () => backendCall("install_comfyui", {}),
      status: () => backendCall("install_comfyui_status"),
      intervalMs: COMFY_POLL_MS,
      ends: ["complete", "done", "cancelled", "error"],
      progress: (progress) => onboarding().job("comfyui", { type: "progress", ...progress }),
      sleep,
    });
  } catch (error) {
    onboarding().job("comfyui", { type: "fail", error: errorMessage(error) || "Installation failed" });
    return;
  }
  if (end.status === "cancelled") {
    onboarding().job("comfyui", { type: "fail", error: "Install cancelled." });
    return;
  }
  if (end.status === "error") {
    onboarding().job("comfyui", { type: "fail", error: withInstallerOutput("Installing ComfyUI did not finish.", end.logs) });
    return;
  }
  onboarding().job("comfyui", { type: "ready" });
  onboarding().patchComfy({ ready: true });
  try {
    await backendCall("start_comfyui");
  } catch {
    onboarding().job("comfyui", { type: "warn", error: COMFY_START_AFTER_INSTALL_TEXT });
  }
}

export const COMFY_CANCEL_FAILED_TEXT =
  "The install could not be cancelled and is still running. Try Cancel once more; if it keeps going, closing Velto AI stops the download.";

export async function cancelComfyInstall(): Promise<void> {
  onboarding().job("comfyui", { type: "warn", error: "" });
  try {
    await backendCall("cancel_comfyui_install");
  } catch {
    onboarding().job("comfyui", { type: "warn", error: COMFY_CANCEL_FAILED_TEXT });
  }
}

// The line shown as a notice while ComfyUI installs: the first that starts with "⚠".
export function installNotice(logs: readonly string[]): string | null {
  const line = logs.find((entry) => entry.trimStart().startsWith("⚠"));
  return line ? line.trimStart().slice(1).trim() : null;
}

export function isCancelling(logs: readonly string[]): boolean {
  return logs.some((line) => /cancel/i.test(line));
}

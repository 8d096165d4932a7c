// Bringing ComfyUI up before a one-click setup: start it and wait for it to
// answer, rebuild a broken Python environment once, install ComfyUI once
// when it is not there, and otherwise fail with its last console lines.
import { backendCall } from "../../bridge/backend";
import { brokenEnvHint, comfyStartFailureText, INSTALLED_BUT_DOWN_TITLE } from "../../comfy/start_texts";
import { thrownText } from "../../comfy/thrown_text";
import { abortableWait } from "../../utils/abortable_wait";
import type { SetupStatusListener } from "./types";

export const START_ROUNDS = 60;
export const INSTALL_ROUNDS = 2700;
export const ROUND_MS = 2_000;

export const STARTING_TEXT = "Starting ComfyUI…";
export const INSTALLING_TEXT = "ComfyUI is not installed. Downloading and installing it now, this is a one time step of a few GB…";
export const INSTALL_FAILED_TEXT = "ComfyUI install failed. See Settings → AI Backends for details.";
export const REPAIRING_TEXT =
  "ComfyUI's Python environment is broken. Rebuilding it as an isolated venv now (~2 GB download). Models, outputs and custom nodes are left alone…";
export const REPAIR_FAILED_TEXT = "The environment repair failed. See Settings, AI Backends for details.";
export const REPAIR_UNFINISHED_TEXT = "The environment repair did not finish. See Settings, AI Backends for details.";

export interface ComfyUpDeps {
  /** True when ComfyUI answers its API. */
  probe: () => Promise<boolean>;
  /** Told after ComfyUI came up, so the view checks its connection again. */
  onUp?: () => void;
  wait?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

type StartOutcome = { kind: "up" } | { kind: "crashed"; envBroken: boolean } | { kind: "timeout" } | { kind: "missing" };

interface LastOutput {
  lines: string[];
  exited: boolean;
  envBroken: boolean;
  answer: unknown;
}

async function lastOutput(): Promise<LastOutput> {
  try {
    const answer = (await backendCall("comfyui_last_output")) as Record<string, unknown> | null;
    const lines = Array.isArray(answer?.lines) ? answer!.lines.map(String) : [];
    return { lines, exited: answer?.exited === true, envBroken: answer?.envBroken === true, answer };
  } catch {
    return { lines: [], exited: false, envBroken: false, answer: null };
  }
}

async function foundAndComplete(): Promise<boolean> {
  try {
    const status = (await backendCall("comfyui_status")) as Record<string, unknown> | null;
    return status?.found === true && status?.complete === true;
  } catch {
    return false;
  }
}

function lastLogLine(answer: unknown): string {
  const logs = (answer as { logs?: unknown } | null)?.logs;
  if (!Array.isArray(logs)) return "";
  for (let i = logs.length - 1; i >= 0; i -= 1) {
    const line = String(logs[i] ?? "").trim();
    if (line) return line;
  }
  return "";
}

async function startOnce(deps: ComfyUpDeps, onStatus: SetupStatusListener, signal: AbortSignal): Promise<StartOutcome> {
  const wait = deps.wait ?? abortableWait;
  onStatus(STARTING_TEXT);
  try {
    await backendCall("start_comfyui");
  } catch (error) {
    if (await foundAndComplete()) throw new Error(thrownText(error));
    return { kind: "missing" };
  }
  for (let round = 1; round <= START_ROUNDS; round += 1) {
    await wait(ROUND_MS, signal);
    onStatus(`${STARTING_TEXT} ${round * (ROUND_MS / 1000)}s`);
    if (await deps.probe()) {
      deps.onUp?.();
      return { kind: "up" };
    }
    const output = await lastOutput();
    if (output.exited) return { kind: "crashed", envBroken: output.envBroken };
  }
  return { kind: "timeout" };
}

/**
 * Polls the shared ComfyUI job until it is no longer running; answers its
 * final status and its last log line. Runs out after INSTALL_ROUNDS.
 */
async function followJob(
  deps: ComfyUpDeps,
  onStatus: SetupStatusListener,
  signal: AbortSignal,
): Promise<{ status: string; line: string } | null> {
  const wait = deps.wait ?? abortableWait;
  for (let round = 1; round <= INSTALL_ROUNDS; round += 1) {
    await wait(ROUND_MS, signal);
    let answer: unknown = null;
    try {
      answer = await backendCall("install_comfyui_status");
    } catch {
      continue;
    }
    const line = lastLogLine(answer);
    if (line) onStatus(line);
    const status = String((answer as { status?: unknown } | null)?.status ?? "");
    if (status === "complete" || status === "error" || status === "cancelled") return { status, line };
  }
  return null;
}

/** Rebuilds ComfyUI's Python environment and waits for the job. */
export async function repairComfyEnvironment(deps: ComfyUpDeps, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  onStatus(REPAIRING_TEXT);
  await backendCall("repair_comfyui_env");
  const end = await followJob(deps, onStatus, signal);
  if (!end) throw new Error(REPAIR_UNFINISHED_TEXT);
  if (end.status !== "complete") throw new Error(end.line || REPAIR_FAILED_TEXT);
}

async function installComfy(deps: ComfyUpDeps, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  onStatus(INSTALLING_TEXT);
  await backendCall("install_comfyui");
  const end = await followJob(deps, onStatus, signal);
  if (!end || end.status !== "complete") throw new Error(end?.line || INSTALL_FAILED_TEXT);
}

/** Makes sure ComfyUI answers, starting, repairing or installing it as needed. */
export async function bringComfyUp(deps: ComfyUpDeps, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  if (await deps.probe()) return;
  let repaired = false;
  let installed = false;
  for (;;) {
    const outcome = await startOnce(deps, onStatus, signal);
    if (outcome.kind === "up") return;
    if (outcome.kind === "crashed" && outcome.envBroken && !repaired) {
      repaired = true;
      await repairComfyEnvironment(deps, onStatus, signal);
      continue;
    }
    if (outcome.kind === "missing" && !installed) {
      installed = true;
      await installComfy(deps, onStatus, signal);
      continue;
    }
    const output = await lastOutput();
    throw new Error(comfyStartFailureText(INSTALLED_BUT_DOWN_TITLE, output.lines, brokenEnvHint(output.answer)));
  }
}

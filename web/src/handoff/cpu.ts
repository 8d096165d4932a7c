// ComfyUI on the processor: the facts (was it started on the CPU, the GPU
// setting, an AMD card, Windows) and the notices that explain a slow render.
import { backendCall, isLinux, isWindows } from "../bridge/backend";

export type ComfyGpuMode = "cpu" | "gpu" | "auto";

export interface CpuRenderFacts {
  startedCpu: boolean;
  mode: ComfyGpuMode;
  hasAmd: boolean;
  isWindows: boolean;
}

let lastFacts: CpuRenderFacts | null = null;

export function normalizeComfyGpuMode(text: unknown): ComfyGpuMode {
  const mode = String(text ?? "").trim().toLowerCase();
  return mode === "cpu" || mode === "gpu" ? mode : "auto";
}

/** Reads ComfyUI's processor facts; null when the question fails or gets no answer. */
export async function cpuRenderFacts(): Promise<CpuRenderFacts | null> {
  let answer: Record<string, unknown> | null = null;
  try {
    answer = (await backendCall("get_comfy_gpu_status")) as Record<string, unknown> | null;
  } catch {
    return null;
  }
  if (!answer || typeof answer !== "object" || Object.keys(answer).length === 0) return null;
  lastFacts = {
    startedCpu: answer.startedCpu === true,
    mode: normalizeComfyGpuMode(answer.mode),
    hasAmd: answer.hasAmd === true,
    isWindows: isWindows(),
  };
  return lastFacts;
}

/** The facts read last on this page, or null. */
export function lastCpuRenderFacts(): CpuRenderFacts | null {
  return lastFacts;
}

export function resetCpuRenderFactsForTests(): void {
  lastFacts = null;
}

const SLOW = "Generation will be extremely slow and may time out.";
const FORCED = "you selected Force CPU";
const BACK_TO_AUTO =
  "Set Settings → Hardware → ComfyUI GPU back to Auto and restart ComfyUI from Settings → AI Backends to use your card again.";
const AMD_HINT_LINUX =
  " AMD GPU? Velto AI installs the ROCm build of PyTorch for AMD cards now. Reinstall the ComfyUI environment from Settings → ComfyUI, then set Settings → Hardware → ComfyUI GPU to Auto.";
const AMD_HINT_ELSEWHERE =
  " AMD GPU? Velto AI installs AMD's own ROCm build of PyTorch for RX 7000 and RX 9000 cards on Windows. Reinstall the ComfyUI environment from Settings → ComfyUI to try that again. For any other AMD card you need a ZLUDA ComfyUI of your own: point Velto AI at it and set Settings → Hardware → ComfyUI GPU to force GPU.";
const NO_GPU_PATH =
  "Image generation is running on the CPU because no supported GPU path is active, so it is many times slower than it would be on a card.";

// The Linux hint names what this build does on Linux; every other platform
// keeps the Windows wording.
const isLinuxFacts = (facts: CpuRenderFacts) => !facts.isWindows && isLinux();

/** The notice for a ComfyUI that started on the processor; "" when it runs on the card. */
export function cpuStartNotice(facts: CpuRenderFacts | null | undefined): string {
  if (!facts?.startedCpu) return "";
  if (facts.mode === "cpu") return `ComfyUI is running on the CPU because ${FORCED}. ${SLOW} ${BACK_TO_AUTO}`;
  const base = `ComfyUI is running on the CPU (no usable GPU detected). ${SLOW}`;
  if (!facts.hasAmd) return base;
  return base + (isLinuxFacts(facts) ? AMD_HINT_LINUX : AMD_HINT_ELSEWHERE);
}

/** The sentence a render's texts append when ComfyUI runs on the processor; "" on the card. */
export function cpuRenderSuffix(facts: CpuRenderFacts | null | undefined): string {
  if (!facts?.startedCpu) return "";
  if (facts.mode === "cpu") {
    return ` Image generation is running on the CPU because ${FORCED}, so it is many times slower than it would be on a card. ${BACK_TO_AUTO}`;
  }
  if (!facts.hasAmd) return ` ${NO_GPU_PATH}`;
  if (facts.isWindows) return ` ${NO_GPU_PATH} Your card is AMD and Velto AI could not install a PyTorch that drives it on Windows.`;
  return ` ${NO_GPU_PATH} Your card is AMD and the PyTorch in this ComfyUI environment cannot reach it. Rebuild it from Settings, ComfyUI, Repair environment.`;
}

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetMachineFigures } from "../backends/ollama";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import {
  OUT_OF_MEMORY_HINT,
  TRY_LIGHTER,
  budgetStopText,
  comfyErrorAdvice,
  comfyErrorHint,
  cpuRenderFacts,
  cpuRenderSuffix,
  cpuStartNotice,
  earlyStopText,
  lastCpuRenderFacts,
  normalizeComfyGpuMode,
  resetCpuRenderFactsForTests,
  stillLoadingStopText,
  type CpuRenderFacts,
} from ".";

const SLOW = "Generation will be extremely slow and may time out.";
const BACK_TO_AUTO = "Set Settings → Hardware → ComfyUI GPU back to Auto and restart ComfyUI from Settings → AI Backends to use your card again.";
const NO_GPU = "Image generation is running on the CPU because no supported GPU path is active, so it is many times slower than it would be on a card.";
const facts = (over: Partial<CpuRenderFacts> = {}): CpuRenderFacts => ({ startedCpu: true, mode: "auto", hasAmd: false, isWindows: false, ...over });

describe("processor notices", () => {
  it.each([
    ["on the card", facts({ startedCpu: false, mode: "cpu", hasAmd: true }), "", ""],
    [
      "forced onto the processor",
      facts({ mode: "cpu", hasAmd: true }),
      `ComfyUI is running on the CPU because you selected Force CPU. ${SLOW} ${BACK_TO_AUTO}`,
      ` Image generation is running on the CPU because you selected Force CPU, so it is many times slower than it would be on a card. ${BACK_TO_AUTO}`,
    ],
    ["no card found", facts(), `ComfyUI is running on the CPU (no usable GPU detected). ${SLOW}`, ` ${NO_GPU}`],
    [
      "an AMD card on Linux",
      facts({ hasAmd: true }),
      `ComfyUI is running on the CPU (no usable GPU detected). ${SLOW} AMD GPU? Velto AI installs the ROCm build of PyTorch for AMD cards now. Reinstall the ComfyUI environment from Settings → ComfyUI, then set Settings → Hardware → ComfyUI GPU to Auto.`,
      ` ${NO_GPU} Your card is AMD and the PyTorch in this ComfyUI environment cannot reach it. Rebuild it from Settings, ComfyUI, Repair environment.`,
    ],
    [
      "an AMD card on Windows",
      facts({ hasAmd: true, isWindows: true, mode: "gpu" }),
      `ComfyUI is running on the CPU (no usable GPU detected). ${SLOW} AMD GPU? Velto AI installs AMD's own ROCm build of PyTorch for RX 7000 and RX 9000 cards on Windows. Reinstall the ComfyUI environment from Settings → ComfyUI to try that again. For any other AMD card you need a ZLUDA ComfyUI of your own: point Velto AI at it and set Settings → Hardware → ComfyUI GPU to force GPU.`,
      ` ${NO_GPU} Your card is AMD and Velto AI could not install a PyTorch that drives it on Windows.`,
    ],
    ["no card found on Windows", facts({ isWindows: true }), `ComfyUI is running on the CPU (no usable GPU detected). ${SLOW}`, ` ${NO_GPU}`],
  ])("%s", (_name, f, notice, suffix) => {
    expect(cpuStartNotice(f)).toBe(notice);
    expect(cpuRenderSuffix(f)).toBe(suffix);
  });

  it("says nothing without facts", () => {
    expect(cpuStartNotice(null)).toBe("");
    expect(cpuRenderSuffix(undefined)).toBe("");
  });

  it.each([
    [" CPU ", "cpu"],
    ["GPU", "gpu"],
    ["auto", "auto"],
    ["zluda", "auto"],
    [undefined, "auto"],
  ])("normalises the GPU setting %j to %s", (text, mode) => {
    expect(normalizeComfyGpuMode(text)).toBe(mode);
  });
});

describe("the processor facts", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetBridgeForTests();
    resetCpuRenderFactsForTests();
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  it("reads them from ComfyUI's start and keeps the last ones for the page", async () => {
    shell.handlers.get_comfy_gpu_status = () => ({ startedCpu: true, mode: " CPU", hasAmd: "yes" });
    const read = await cpuRenderFacts();
    expect(read).toEqual({ startedCpu: true, mode: "cpu", hasAmd: false, isWindows: false });
    expect(lastCpuRenderFacts()).toEqual(read);
    shell.handlers.get_comfy_gpu_status = () => {
      throw "ComfyUI is not running";
    };
    expect(await cpuRenderFacts()).toBeNull();
    shell.handlers.get_comfy_gpu_status = () => ({});
    expect(await cpuRenderFacts()).toBeNull();
    expect(lastCpuRenderFacts()).toEqual(read);
  });
});

describe("stop texts", () => {
  it.each([
    [30_000, "1 minute"],
    [60_000, "1 minute"],
    [120_000, "2 minutes"],
    [300_000, "5 minutes"],
  ])("the warm-up stop after %i ms reads %s", (ms, minutes) => {
    expect(stillLoadingStopText("image", ms, facts({ startedCpu: false }))).toBe(
      `Image generation stopped: after ${minutes} the model was still loading into VRAM and sampling never started. The job was cancelled so the GPU is free again. Free some VRAM (close other GPU apps, or set VRAM hand-off to "always" in Settings so the chat model is evicted first), or pick a smaller model.`,
    );
  });

  it("the warm-up stop on the processor carries the processor sentence", () => {
    expect(stillLoadingStopText("video", 600_000, facts())).toBe(
      `Video generation stopped: after 10 minutes the model was still loading and sampling never started. The job was cancelled. ${NO_GPU} Pick a smaller model.`,
    );
  });

  it("the early stop names the projected and the budgeted minutes", () => {
    expect(earlyStopText("image", 13 * 60_000, 10 * 60_000, null)).toBe(
      `Image generation stopped early: at the measured pace this render needs about 13 minutes, more than the 10 minute budget. The job was cancelled so the GPU is free again. ${TRY_LIGHTER}`,
    );
  });

  it.each([
    ["within the budget", 10 * 60_000, ""],
    ["past the budget", 14.6 * 60_000, " It ran for about 15 minutes: the 10 minute budget plus the time the model spent loading."],
  ])("the budget stop %s", (_name, elapsed, extra) => {
    expect(budgetStopText("video", 10 * 60_000, elapsed, facts({ mode: "cpu" }))).toBe(
      `Video generation hit the 10 minute budget and was cancelled so the GPU is free again.${extra}${cpuRenderSuffix(facts({ mode: "cpu" }))} ${TRY_LIGHTER}`,
    );
  });
});

describe("ComfyUI error advice", () => {
  it.each([
    ["a FramePack loader out of sync", "FramePackSampler", "", "'HyVideoModel' object has no attribute 'diffusion_model'", "This is a bug in the installed ComfyUI-FramePackWrapper"],
    ["the same with another FramePack node", "LoadFramePackModel", "", "HyVideoModel ... diffusion_model", "This is a bug in the installed ComfyUI-FramePackWrapper"],
    ["a FramePack message from another node", "KSampler", "", "HyVideoModel has no diffusion_model", ""],
    ["no kernels before out of memory", "KSampler", "RuntimeError", "HIP error: invalid device function ... out of memory", "Your AMD card was found and used, but the ROCm build"],
    ["a missing Tensile library", "KSampler", "", "rocBLAS error: Cannot read TensileLibrary.dat", "Your AMD card was found and used"],
    ["a compile error", "KSampler", "", "aimdo memory compile error", "ComfyUI ran out of graphics memory while it compiled"],
    ["CUDA out of memory", "KSampler", "", "CUDA out of memory. Tried to allocate 2.00 GiB", OUT_OF_MEMORY_HINT],
    ["the out-of-memory exception type", "VAEDecode", "torch.OutOfMemoryError", "allocation failed", OUT_OF_MEMORY_HINT],
    ["an unknown driver error", "KSampler", "", "CUDA error: unknown error", "This error comes from the graphics driver"],
    ["Windows' paging file", "CheckpointLoaderSimple", "", "The paging file is too small for this operation to complete. (os error 1455)", "Windows ran out of virtual memory"],
    ["os error 1455 alone", "CheckpointLoaderSimple", "", "os error 1455", "Windows ran out of virtual memory"],
    ["anything else", "KSampler", "ValueError", "Prompt outputs failed validation", ""],
  ])("%s", (_name, node, exception, message, start) => {
    const hint = comfyErrorHint(node, exception, message);
    if (start === "") expect(hint).toBe("");
    else expect(hint.startsWith(start)).toBe(true);
  });

  it("names the card's architecture for hipErrorInvalidValue, else the way to find it", () => {
    const known = comfyErrorHint("KSampler", "", "HIP error: hipErrorInvalidValue", "gfx1201");
    expect(known).toContain("Your card reports gfx1201. gfx1201 has to appear in the list printed by: python -c \"import torch; print(torch.cuda.get_arch_list())\" run inside");
    const unknown = comfyErrorHint("KSampler", "", "hipErrorInvalidValue");
    expect(unknown).toContain(
      'Read your card\'s target from what python -c "import torch; print(torch.cuda.get_device_properties(0).gcnArchName)" prints inside the ComfyUI environment, then check that it appears in the list printed by: python -c',
    );
    expect(unknown.endsWith("to finish the render on the processor in the meantime.")).toBe(true);
  });

  describe("with the card's architecture asked of the backend", () => {
    let shell: FakeShell;
    beforeEach(() => {
      resetBridgeForTests();
      resetMachineFigures();
      shell = installFakeShell({
        detect_gpus: () => [
          { vendor: "nvidia", memory_mib: 8192 },
          { vendor: "amd", memory_mib: 16384 },
          { vendor: "amd", memory_mib: 16384, arch: "gfx1201" },
        ],
      });
    });
    afterEach(() => shell.uninstall());

    it("asks once per page and only for hipErrorInvalidValue", async () => {
      expect(await comfyErrorAdvice("KSampler", "", "CUDA out of memory")).toBe(OUT_OF_MEMORY_HINT);
      expect(shell.calls.filter((c) => c.cmd === "detect_gpus")).toHaveLength(0);
      expect(await comfyErrorAdvice("KSampler", "", "hipErrorInvalidValue")).toContain("Your card reports gfx1201.");
      expect(await comfyErrorAdvice("VAEDecode", "", "hipErrorInvalidValue")).toContain("Your card reports gfx1201.");
      expect(shell.calls.filter((c) => c.cmd === "detect_gpus")).toHaveLength(1);
    });
  });
});

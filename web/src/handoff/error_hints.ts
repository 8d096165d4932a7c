// Advice for ComfyUI failures the user can act on. The rules are tried in
// order and the first match answers; a failure no rule knows gets "".
import { getAmdArch } from "../backends/ollama/machine";
import { isWindows } from "../bridge/shell";

const FRAMEPACK_HINT =
  'This is a bug in the installed ComfyUI-FramePackWrapper custom node (its model loader and sampler are out of sync), not in Velto AI. Update the node from ComfyUI Manager (search "FramePack"), or pick a different image-to-video model (SVD works on 12 GB; Wan 2.2 5B is the recommended higher-quality option).';
const NO_KERNELS_HINT =
  "Your AMD card was found and used, but the ROCm build of PyTorch in this ComfyUI environment carries no compute kernels for this particular chip, so the first step of the render had nothing to run. Rebuilding the environment installs the same wheels and will not change this. Set Settings → Hardware → ComfyUI GPU to Force CPU to render on the processor instead: much slower, but it completes. Running ComfyUI with HSA_OVERRIDE_GFX_VERSION=10.3.0 is the community workaround for RDNA 2 cards; it is not supported by AMD and Velto AI does not set it for you.";
const INVALID_VALUE_LEAD =
  "Your AMD card was found and the render started, but the first HIP call came back with hipErrorInvalidValue. On a recent Radeon this is almost always an architecture mismatch: the chip reports one gfx target and the ROCm build of PyTorch in this ComfyUI environment carries kernels for other ones. ";
const INVALID_VALUE_UNKNOWN_ARCH_WINDOWS =
  "Read your card's target from the gcnArchName line of hipinfo in the HIP SDK's bin folder, then check that it appears in the list printed by";
const INVALID_VALUE_UNKNOWN_ARCH_LINUX =
  'Read your card\'s target from what python -c "import torch; print(torch.cuda.get_device_properties(0).gcnArchName)" prints inside the ComfyUI environment, then check that it appears in the list printed by';
const INVALID_VALUE_TAIL =
  ': python -c "import torch; print(torch.cuda.get_arch_list())" run inside the ComfyUI environment. If it is missing there, rebuilding this environment installs the same wheels and will not add it; you need a PyTorch ROCm build that names your target. Set Settings, Hardware, ComfyUI GPU to Force CPU to finish the render on the processor in the meantime.';
const COMPILE_MEMORY_HINT =
  "ComfyUI ran out of graphics memory while it compiled the model for this run. Use fewer images or a smaller size, or pick a lighter model. If it keeps failing at a size that worked before, restart ComfyUI under Settings, AI Backends to free the memory it holds.";
export const OUT_OF_MEMORY_HINT =
  'Ran out of GPU memory. Try a shorter clip / lower resolution, set VRAM hand-off to "always" in Settings so the chat model is evicted first, or pick a lighter model.';
const DRIVER_HINT =
  "This error comes from the graphics driver, not from the model or your prompt. It usually clears after restarting ComfyUI or the computer. If it keeps coming back, update the graphics driver.";
const PAGING_FILE_HINT =
  "Windows ran out of virtual memory while loading the model (its paging file is too small). This is a Windows setting, not an Velto AI bug. Let Windows manage the page file, or raise it: Settings → System → About → Advanced system settings → Performance → Settings → Advanced → Virtual memory → Change, set a larger custom size, then reboot. Closing other heavy apps or picking a smaller model also helps.";

const hasAny = (text: string, ...needles: string[]) => needles.some((needle) => text.includes(needle));

function isInvalidValue(nodeType: string, exceptionType: string, message: string): boolean {
  return comfyErrorHint(nodeType, exceptionType, message, null).startsWith(INVALID_VALUE_LEAD);
}

/** The advice for a ComfyUI failure, or "". */
export function comfyErrorHint(nodeType: unknown, exceptionType: unknown, message: unknown, architecture?: string | null): string {
  const node = String(nodeType ?? "");
  const m = String(message ?? "").toLowerCase();
  if ((node === "FramePackSampler" || node.toLowerCase().includes("framepack")) && m.includes("hyvideomodel") && m.includes("diffusion_model")) {
    return FRAMEPACK_HINT;
  }
  if (hasAny(m, "invalid device function", "hiperrornobinaryforgpu", "tensilelibrary")) return NO_KERNELS_HINT;
  if (m.includes("hiperrorinvalidvalue")) {
    const arch = typeof architecture === "string" && architecture.trim() ? architecture.trim() : null;
    const middle = arch ? `Your card reports ${arch}. ${arch} has to appear in the list printed by` : isWindows() ? INVALID_VALUE_UNKNOWN_ARCH_WINDOWS : INVALID_VALUE_UNKNOWN_ARCH_LINUX;
    return INVALID_VALUE_LEAD + middle + INVALID_VALUE_TAIL;
  }
  if (m.includes("aimdo memory compile error")) return COMPILE_MEMORY_HINT;
  if (hasAny(m, "out of memory", "outofmemory") || String(exceptionType ?? "") === "torch.OutOfMemoryError") return OUT_OF_MEMORY_HINT;
  if (hasAny(m, "cudaerrorunknown", "cuda error: unknown error")) return DRIVER_HINT;
  if (hasAny(m, "paging file", "os error 1455")) return PAGING_FILE_HINT;
  return "";
}

/** As `comfyErrorHint`, asking the card's architecture (once per page) only when the advice names it. */
export async function comfyErrorAdvice(nodeType: unknown, exceptionType: unknown, message: unknown): Promise<string> {
  const node = String(nodeType ?? "");
  const exception = String(exceptionType ?? "");
  const text = String(message ?? "");
  if (!isInvalidValue(node, exception, text)) return comfyErrorHint(node, exception, text);
  const architecture = await getAmdArch().catch(() => null);
  return comfyErrorHint(node, exception, text, architecture);
}

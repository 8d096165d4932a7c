// The graphics cards as `detect_gpus` reports them, and the texts of the
// GPU picker.
export type GpuVendor = "auto" | "nvidia" | "amd" | "intel";

export interface GpuCard {
  index: number;
  name: string;
  vendor: string;
  memory_mib: number | null;
  source: string;
  note: string | null;
}

export const VENDOR_CHOICES: readonly { vendor: GpuVendor; label: string }[] = [
  { vendor: "auto", label: "Auto (let runtime decide)" },
  { vendor: "nvidia", label: "NVIDIA (CUDA_VISIBLE_DEVICES)" },
  { vendor: "amd", label: "AMD (HIP_VISIBLE_DEVICES)" },
  { vendor: "intel", label: "Intel (ONEAPI_DEVICE_SELECTOR)" },
];

// Where each vendor's cards come from; on Windows the adapters are read from
// the registry or WMI, on Linux from the kernel's own card list.
const VENDOR_TOOLS: Record<string, string> = {
  nvidia: "nvidia-smi",
  amd: "rocm-smi",
};
const OTHER_CARDS_TOOL_WINDOWS = "driver providing lspci/wmic info";
const OTHER_CARDS_TOOL_LINUX = "the kernel's i915 or xe graphics driver";

export const NO_GPUS_TEXT_WINDOWS =
  'No GPUs detected via nvidia-smi / rocm-smi / lspci / wmic. The "Auto" vendor option still works, Ollama will use whatever the driver picks.';
export const NO_GPUS_TEXT_LINUX =
  'No GPUs detected via nvidia-smi / rocm-smi / the kernel\'s card list. The "Auto" vendor option still works, Ollama will use whatever the driver picks.';

export function noGpusText(windows: boolean): string {
  return windows ? NO_GPUS_TEXT_WINDOWS : NO_GPUS_TEXT_LINUX;
}

export const TAKES_EFFECT_TEXT =
  "GPU pick takes effect on next Ollama / ComfyUI spawn. Restart ComfyUI under AI Backends, ComfyUI (Image & Video), or close Velto AI to apply it to both.";

export function noVendorGpusText(vendor: string, windows: boolean): string {
  const tool = VENDOR_TOOLS[vendor] ?? (windows ? OTHER_CARDS_TOOL_WINDOWS : OTHER_CARDS_TOOL_LINUX);
  return `No ${vendor.toUpperCase()} GPUs detected on this system. Either install the vendor tool (${tool}) or switch back to "Auto".`;
}

export function gpuDetectionFailedText(message: string): string {
  return `GPU detection failed: ${message}`;
}

export function asVendor(value: unknown): GpuVendor {
  return VENDOR_CHOICES.some((choice) => choice.vendor === value) ? (value as GpuVendor) : "auto";
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** The cards of a `detect_gpus` answer; entries without an index are left out. */
export function readGpuList(answer: unknown): GpuCard[] {
  if (!Array.isArray(answer)) return [];
  const out: GpuCard[] = [];
  for (const raw of answer) {
    if (!raw || typeof raw !== "object") continue;
    const entry = raw as Record<string, unknown>;
    if (typeof entry.index !== "number" || !Number.isInteger(entry.index)) continue;
    out.push({
      index: entry.index,
      name: typeof entry.name === "string" ? entry.name : "",
      vendor: typeof entry.vendor === "string" ? entry.vendor : "unknown",
      memory_mib: finiteOrNull(entry.memory_mib),
      source: typeof entry.source === "string" ? entry.source : "",
      note: typeof entry.note === "string" && entry.note ? entry.note : null,
    });
  }
  return out;
}

// Sources whose raw name means little to a user.
const SOURCE_LABELS: Record<string, string> = { sysfs: "the kernel's card list" };

/** "nvidia · 24.0 GB · via nvidia-smi" (the memory left out when unknown). */
export function cardFacts(card: GpuCard): string {
  const parts = [card.vendor];
  if (card.memory_mib !== null) parts.push(`${(card.memory_mib / 1024).toFixed(1)} GB`);
  return `${parts.join(" · ")} · via ${SOURCE_LABELS[card.source] ?? card.source}`;
}

/** Ticks or unticks a card; the list stays sorted ascending. */
export function toggledIndices(indices: readonly number[], index: number): number[] {
  const next = indices.includes(index) ? indices.filter((value) => value !== index) : [...indices, index];
  return next.sort((a, b) => a - b);
}

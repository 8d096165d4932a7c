// Texts about graphics memory, reworded for machines whose graphics share
// the main memory, and the fit labels shown there.
const N = String.raw`(\d+(?:\.\d+)?)`;

const RULES: [RegExp, string | ((...m: string[]) => string)][] = [
  [new RegExp(String.raw`\bfits an? ${N} ?GB card\b`, "g"), "fits in $1 GB of free memory"],
  [new RegExp(String.raw`\bfits ${N} ?GB (?:GPUs|VRAM)\b`, "g"), "fits in $1 GB of free memory"],
  [new RegExp(String.raw`\bruns on an? ${N} ?GB card\b`, "g"), "runs in $1 GB of free memory"],
  [new RegExp(String.raw`\bruns on ${N} ?GB GPUs\b`, "g"), "runs in $1 GB of free memory"],
  [new RegExp(String.raw`\bon an? ${N} ?GB card\b`, "g"), "in $1 GB of free memory"],
  [new RegExp(String.raw`\bon ${N} ?GB cards\b`, "g"), "in $1 GB of free memory"],
  [new RegExp(String.raw`\b([Ff])or ${N} ?GB\+? cards\b`, "g"), (_m, f, n) => `${f}or ${n} GB of free memory`],
  [new RegExp(String.raw`\bfrom ${N} ?GB VRAM\b`, "g"), "from $1 GB of free memory"],
  [/\b([Ff])or [Hh]igh-VRAM setups\b/g, (_m, f) => `${f}or Macs with a lot of memory`],
  [/\b[Hh]igh-VRAM setups\b/g, "Macs with a lot of memory"],
  [/\bbig VRAM only\b/g, "a lot of memory only"],
  [/\blow VRAM quant\b/g, "low memory quant"],
  [/\bVRAM\/RAM\b|\bRAM\/VRAM\b/g, "memory"],
  [/\b(?:small|tiny) GPUs\b/g, "Macs with little memory"],
  [/\bfor edge GPUs\b/g, "for small machines"],
  [/\bVRAM\b/g, "memory"],
];

export function macWording(text: string, sharedMemory: boolean): string {
  if (!sharedMemory) return text;
  let out = text;
  for (const [pattern, replacement] of RULES) out = out.replace(pattern, replacement as string);
  return out;
}

export type FitKind = "fits" | "tight" | "big" | "unknown";

export const MAC_FIT_LABELS: Record<FitKind, { label: string | null; detail: string }> = {
  fits: { label: "Runs on this Mac", detail: "Fits in this Mac's memory with room to spare. Fast." },
  tight: { label: "Tight fit", detail: "Barely fits. With other apps open it can slow down." },
  big: {
    label: "Needs more memory",
    detail: "Bigger than the memory this Mac can give a model. It may load very slowly or not at all.",
  },
  unknown: { label: null, detail: "Memory not detected yet." },
};

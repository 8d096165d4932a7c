// The models offered during onboarding, the embedding model, the vision
// projector table, and the picks made from them.
import { macWording } from "./mac_wording";

export interface OnboardingModel {
  id: string;
  name: string;
  recommended: boolean;
  forAgents: boolean;
  size: string;
  gb: number;
  vramText: string;
  description: string;
  sharedMemoryDescription: string;
  file: string;
  bytes: number;
  // Download address and checksum: supplied with the release data.
  url: string;
  sha256: string;
  projector?: { file: string; url: string; bytes: number; sha256: string };
}

export const ONBOARDING_MODELS: readonly OnboardingModel[] = [
  {
    id: "qwen2.5-7b",
    name: "Qwen 2.5 7B Abliterated (Starter)",
    recommended: true,
    forAgents: false,
    size: "4.4 GiB",
    gb: 6,
    vramText: "about 6 GB",
    description: "A quick, capable starter model for everyday chat. Runs on a 6 GB card.",
    sharedMemoryDescription: "A quick, capable starter model for everyday chat. Runs in 6 GB of free memory.",
    file: "Qwen2.5-7B-Instruct-abliterated-v2.Q4_K_M.gguf",
    bytes: 4_683_073_920,
    url: "",
    sha256: "",
  },
  {
    id: "qwen3.5-9b",
    name: "Qwen 3.5 9B Abliterated",
    recommended: false,
    forAgents: true,
    size: "5.2 GiB",
    gb: 6.1,
    vramText: "about 6.1 GB (measured on an RTX 3060 with full offload)",
    description: "A stronger model that handles agents, tools and pictures. Runs on a 8 GB card.",
    sharedMemoryDescription: "A stronger model that handles agents, tools and pictures. Runs in 8 GB of free memory.",
    file: "Qwen3.5-9B-abliterated.Q4_K_M.gguf",
    bytes: 5_627_045_216,
    url: "",
    sha256: "",
    projector: { file: "mmproj-Qwen3.5-9B-F16.gguf", url: "", bytes: 0, sha256: "" },
  },
];

export const ONBOARDING_EMBED_MODEL = { file: "nomic-embed-text-v1.5.Q4_K_M.gguf", gb: 0.084, url: "", sha256: "" };

// ---- vision projectors -----------------------------------------------------------

export interface ProjectorRow {
  repo: string;
  file: string;
  url: string;
  bytes: number;
  sha256: string;
}

// Keyed by repository and projector file. The rows are release data and are
// supplied with it; the table and its lookup are fixed here.
export const VISION_PROJECTORS: readonly ProjectorRow[] = [];

export function projectorSizeGb(bytes: number): number {
  return Math.round((bytes / 2 ** 30) * 100) / 100;
}

export function findProjector(repo: string, file?: string, table: readonly ProjectorRow[] = VISION_PROJECTORS): ProjectorRow | undefined {
  const wanted = repo.toLowerCase();
  return table.find((row) => row.repo.toLowerCase() === wanted && (file === undefined || row.file === file));
}

// ---- picks -----------------------------------------------------------------------------

export function recommendedModelFor(vramGb: number | null | undefined): OnboardingModel {
  const fallback = ONBOARDING_MODELS.find((model) => model.recommended)!;
  if (!vramGb || vramGb <= 0) return fallback;
  const fitting = ONBOARDING_MODELS.filter((model) => model.gb <= vramGb);
  if (fitting.length === 0) return fallback;
  return fitting.reduce((best, model) => (model.gb > best.gb ? model : best));
}

export function strongestInstalled(installedFiles: readonly string[]): OnboardingModel | undefined {
  const installed = new Set(installedFiles.map((file) => file.toLowerCase()));
  return ONBOARDING_MODELS.filter((model) => installed.has(model.file.toLowerCase())).reduce<OnboardingModel | undefined>(
    (best, model) => (!best || model.gb > best.gb ? model : best),
    undefined,
  );
}

export function modelDescription(model: OnboardingModel, sharedMemory: boolean): string {
  if (!sharedMemory) return model.description;
  return model.sharedMemoryDescription || macWording(model.description, true);
}

export function memoryLine(model: OnboardingModel, sharedMemory: boolean): string {
  return sharedMemory ? `Memory: about ${model.gb} GB free, context-dependent` : `VRAM: ${model.vramText}`;
}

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
  // The catalogue's estimate; the hub's file listing gives the exact size and
  // the SHA-256 when the download starts, and the download is checked
  // against those.
  bytes: number;
  url: string;
  // Empty: the digest is read from the hub's listing at download time.
  sha256: string;
  projector?: { file: string; url: string; bytes: number; sha256: string };
}

const HUB = "https://huggingface.co";

export const ONBOARDING_MODELS: readonly OnboardingModel[] = [
  {
    id: "qwen2.5-7b",
    name: "Qwen 2.5 7B Instruct (Starter)",
    recommended: true,
    forAgents: false,
    size: "4.4 GiB",
    gb: 6,
    vramText: "about 6 GB",
    description: "A quick, capable starter model for everyday chat. Runs on a 6 GB card.",
    sharedMemoryDescription: "A quick, capable starter model for everyday chat. Runs in 6 GB of free memory.",
    file: "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
    bytes: 4_683_073_920,
    url: `${HUB}/bartowski/Qwen2.5-7B-Instruct-GGUF/resolve/main/Qwen2.5-7B-Instruct-Q4_K_M.gguf`,
    sha256: "",
  },
  {
    id: "qwen3.5-9b",
    name: "Qwen3-VL 8B Instruct",
    recommended: false,
    forAgents: true,
    size: "4.7 GiB",
    gb: 6.1,
    vramText: "about 6.1 GB (measured on an RTX 3060 with full offload)",
    description: "A stronger model that handles agents, tools and pictures. Runs on a 8 GB card.",
    sharedMemoryDescription: "A stronger model that handles agents, tools and pictures. Runs in 8 GB of free memory.",
    file: "Qwen3VL-8B-Instruct-Q4_K_M.gguf",
    bytes: 5_030_000_000,
    url: `${HUB}/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/Qwen3VL-8B-Instruct-Q4_K_M.gguf`,
    sha256: "",
    projector: {
      file: "mmproj-Qwen3VL-8B-Instruct-F16.gguf",
      url: `${HUB}/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-8B-Instruct-F16.gguf`,
      bytes: 1_160_000_000,
      sha256: "",
    },
  },
];

export const ONBOARDING_EMBED_MODEL = {
  file: "nomic-embed-text-v1.5.Q4_K_M.gguf",
  gb: 0.084,
  url: `${HUB}/nomic-ai/nomic-embed-text-v1.5-GGUF/resolve/main/nomic-embed-text-v1.5.Q4_K_M.gguf`,
  sha256: "",
};

// ---- vision projectors -----------------------------------------------------------

export interface ProjectorRow {
  repo: string;
  file: string;
  url: string;
  bytes: number;
  sha256: string;
}

// Keyed by repository and projector file: the image parts of vision models
// whose repository names its projector in a way the family search cannot
// match. Sizes are estimates; the digest comes from the hub's listing.
export const VISION_PROJECTORS: readonly ProjectorRow[] = [
  {
    repo: "Qwen/Qwen3-VL-8B-Instruct-GGUF",
    file: "mmproj-Qwen3VL-8B-Instruct-F16.gguf",
    url: `${HUB}/Qwen/Qwen3-VL-8B-Instruct-GGUF/resolve/main/mmproj-Qwen3VL-8B-Instruct-F16.gguf`,
    bytes: 1_160_000_000,
    sha256: "",
  },
];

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

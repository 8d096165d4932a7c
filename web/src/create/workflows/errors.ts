// The failure of a workflow builder that the render run can act on: files to
// download (`missing`), a ComfyUI too old (`needsComfyUpdate`), or a node
// pack to install (`installHint`).
import { COMPONENT_REGISTRY, type Companion } from "../catalogue/components";
import { NODE_PACK_REGISTRY } from "../catalogue/node_packs";

export interface InstallHint {
  pack: string;
  url: string;
}

/** A file the user can download for a model: a component of the catalogue. */
export type DownloadableFile = Companion;

export interface WorkflowUnavailableDetails {
  strategy: string;
  installHint?: InstallHint | null;
  missing?: DownloadableFile[];
  needsComfyUpdate?: boolean;
}

export class WorkflowUnavailableError extends Error {
  readonly strategy: string;
  readonly installHint: InstallHint | null;
  readonly missing: DownloadableFile[];
  readonly needsComfyUpdate: boolean;

  constructor(message: string, details: WorkflowUnavailableDetails) {
    super(message);
    this.name = "WorkflowUnavailableError";
    this.strategy = details.strategy;
    this.installHint = details.installHint ?? null;
    this.missing = details.missing ?? [];
    this.needsComfyUpdate = details.needsComfyUpdate ?? false;
  }
}

export function isWorkflowUnavailable(error: unknown): error is WorkflowUnavailableError {
  return error instanceof WorkflowUnavailableError;
}

export const LTX25_NEEDS_UPDATE = "LTX 2.5 needs ComfyUI 0.32.0 or newer. Update ComfyUI in Settings.";
export const FASTH3_NEEDS_UPDATE = "FastH3 needs ComfyUI 0.35.0 or newer. Update ComfyUI in Settings.";
export const YUE2_NEEDS_UPDATE = "YuE2 needs ComfyUI 0.36.0 or newer. Update ComfyUI in Settings.";

// Public repositories of the packs the builders name, for a registry that
// does not carry one of them.
const KNOWN_PACK_REPOS: Record<string, string> = {
  "ComfyUI-RMBG": "https://github.com/1038lab/ComfyUI-RMBG",
  "ComfyUI-FramePackWrapper": "https://github.com/kijai/ComfyUI-FramePackWrapper",
  "ComfyUI-GGUF": "https://github.com/city96/ComfyUI-GGUF",
  comfyui_controlnet_aux: "https://github.com/Fannovel16/comfyui_controlnet_aux",
};

/** The install hint of a node pack, its address taken from the node-pack registry where it has the pack. */
export function installHintFor(pack: string): InstallHint {
  const entry = Object.values(NODE_PACK_REGISTRY).find((e) => e.name.toLowerCase() === pack.toLowerCase());
  return { pack, url: entry?.repo ?? KNOWN_PACK_REPOS[pack] ?? "" };
}

/** The model type's downloadable components whose file name the message names. */
export function missingComponentsIn(modelType: string, message: string): DownloadableFile[] {
  const entry = COMPONENT_REGISTRY[modelType];
  if (!entry) return [];
  const candidates = [entry.vae, ...entry.textEncoders, ...(entry.extras ?? [])];
  const seen = new Set<string>();
  return candidates.filter((c): c is Companion => {
    if (!c || !c.downloadUrl || !message.includes(c.downloadFilename) || seen.has(c.downloadFilename)) return false;
    seen.add(c.downloadFilename);
    return true;
  });
}

/** An error's message, whatever was thrown. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

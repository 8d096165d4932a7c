// Where the model code gets ComfyUI's folder lists, node catalogue and the
// Create catalogue from. By default the ComfyUI client answers; each source
// is swappable, so the Create catalogue can plug in and tests hand in fixtures.
import { comfyFetch } from "../reachability";
import {
  getAllNodeInfo,
  getAnimateDiffModels,
  getAudioEncoderModels,
  getCheckpoints,
  getCLIPModels,
  getCLIPVisionModels,
  getControlNetModels,
  getDiffusionModels,
  getEmbeddingNames,
  getGgufUnetModels,
  getLoraModels,
  getStyleModels,
  getUpscaleModels,
  getVAEModels,
} from "../catalogue";
import { ANIMATEDIFF_SUBFOLDER } from "./types";
import type { CatalogueBundle, CatalogueFile } from "./video";

export type FolderReader = (folder: string) => Promise<string[]>;

// ComfyUI answers GET /models/<folder> with the file names it sees there.
async function readFolderOverHttp(folder: string): Promise<string[]> {
  const response = await comfyFetch(`/models/${folder}`, { timeoutMs: 10_000 });
  if (!response.ok) throw new Error(`ComfyUI /models/${folder} failed (HTTP ${response.status})`);
  const body: unknown = await response.json();
  return Array.isArray(body) ? body.filter((x): x is string => typeof x === "string") : [];
}

// Folders whose files ComfyUI names in a loader node's choice list; the
// checkpoint and diffusion-model reads raise on failure, the others answer [].
const CLIENT_FOLDER_READS: Record<string, () => Promise<string[]>> = {
  checkpoints: getCheckpoints,
  diffusion_models: getDiffusionModels,
  unet_gguf: getGgufUnetModels,
  vae: getVAEModels,
  text_encoders: getCLIPModels,
  clip_vision: getCLIPVisionModels,
  audio_encoders: getAudioEncoderModels,
  loras: getLoraModels,
  controlnet: getControlNetModels,
  upscale_models: getUpscaleModels,
  style_models: getStyleModels,
  embeddings: getEmbeddingNames,
  [ANIMATEDIFF_SUBFOLDER]: getAnimateDiffModels,
};

function readFolderThroughClient(folder: string): Promise<string[]> {
  const read = CLIENT_FOLDER_READS[folder];
  return read ? read() : readFolderOverHttp(folder);
}

let folderReader: FolderReader = readFolderThroughClient;

export function setModelFolderReader(reader: FolderReader | null): void {
  folderReader = reader ?? readFolderThroughClient;
}

export function readModelFolder(folder: string): Promise<string[]> {
  return folderReader(folder);
}

export type NodeCatalogue = Record<string, NodeInfo>;
export interface NodeInfo {
  input?: { required?: Record<string, unknown>; optional?: Record<string, unknown> };
  [key: string]: unknown;
}
export type NodeCatalogueReader = () => Promise<NodeCatalogue>;

// The client's node catalogue, cached for five minutes.
const readNodesThroughClient: NodeCatalogueReader = async () => (await getAllNodeInfo()) as NodeCatalogue;

let nodeReader: NodeCatalogueReader = readNodesThroughClient;

export function setNodeCatalogueReader(reader: NodeCatalogueReader | null): void {
  nodeReader = reader ?? readNodesThroughClient;
}

export function readNodeCatalogue(): Promise<NodeCatalogue> {
  return nodeReader();
}

// The Create catalogue: the files it ships (for the partial-download check),
// its bundles, and the component registry's file names per model type.
export interface ModelCatalogue {
  files(): CatalogueFile[];
  bundles(): CatalogueBundle[];
  componentFiles(type: string, kind: "vae" | "text_encoder"): string[];
  // The video catalogue's image checkpoints shipped for AnimateDiff.
  videoCheckpoints(): string[];
}

const NO_CATALOGUE: ModelCatalogue = {
  files: () => [],
  bundles: () => [],
  componentFiles: () => [],
  videoCheckpoints: () => [],
};

let catalogue: ModelCatalogue = NO_CATALOGUE;

export function setModelCatalogue(next: ModelCatalogue | null): void {
  catalogue = next ?? NO_CATALOGUE;
}

export function modelCatalogue(): ModelCatalogue {
  return catalogue;
}

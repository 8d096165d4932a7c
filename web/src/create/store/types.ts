// The records the Create store holds: results, inputs, dialogs and the
// values of the image lane kept while another lane is open.

export type GalleryType = "image" | "video" | "audio";
export type CreateBackend = "local" | "cloud";
export type CreateMode = "image" | "video";
export type ImageSubMode = "text2img" | "img2img";
export type VideoSubMode = "t2v" | "i2v";
export type UtilityOp = "upscale" | "eraser";
export type CloudOp = "character" | "lipsync" | "music" | "extend" | "motion";
export type CharacterTab = "train" | "use";
export type TrainVramPreset = "standard" | "low-vram";
export type ImproveWith = "auto" | "chat" | "official" | "unfiltered";
export type QwenEncoderChoice = "auto" | "official" | "unfiltered";
export type ProgressPhase = "idle" | "queued" | "loading" | "sampling" | "decoding" | "saving" | (string & {});
export type Intent =
  | "image"
  | "edit"
  | "removebg"
  | "upscale"
  | "eraser"
  | "video"
  | "animate"
  | "character"
  | "lipsync"
  | "music"
  | "extend"
  | "motion";

export interface GalleryItem {
  id: string;
  type: GalleryType;
  filename?: string;
  subfolder?: string;
  comfyType?: string;
  // Session-only fields, never written to storage.
  dataUrl?: string;
  unavailable?: boolean;
  unavailableReason?: "gone" | "offline";
  reloadKey?: number;
  localPath?: string;
  remoteUrl?: string;
  jobId?: string;
  attestation?: unknown;
  prompt?: string;
  promptOriginal?: string;
  rewrittenBy?: string;
  improveFailed?: boolean;
  label?: string;
  negativePrompt?: string;
  model?: string;
  modelType?: string;
  toolModel?: string;
  seed?: number;
  steps?: number;
  cfgScale?: number;
  sampler?: string;
  scheduler?: string;
  width?: number;
  height?: number;
  batchSize?: number;
  createdAt: number;
  builderUsed?: "dynamic" | "custom" | "legacy";
  intent?: string;
  transparent?: boolean;
  runNote?: string;
  sourceName?: string;
  folderId?: string;
  [field: string]: unknown;
}

export interface GalleryFolder {
  id: string;
  name: string;
}

export interface SourceImage {
  filename: string;
  url: string;
  width: number;
  height: number;
  name?: string;
}

export interface MediaInput {
  name: string;
  url: string;
  blob?: Blob | null;
}

export interface BatchRun {
  index: number;
  statuses: string[];
  names: string[];
  thumbs: string[];
}

export interface ImageLaneKept {
  model: string;
  steps: number;
  cfgScale: number;
  sampler: string;
  scheduler: string;
  width: number;
  height: number;
}

export interface SelectedLora {
  name: string;
  strength: number;
}

export interface SelectedCharacter {
  id: string;
  name: string;
  triggerWord: string;
  family: string;
}

export interface CloudVoice {
  jobId: string;
  label: string;
}

/** An entry of a model list; Mac entries carry the engine's facts. */
export interface ModelListEntry {
  name: string;
  type?: string;
  editImages?: number | null;
  startImage?: "required" | "optional" | "none";
  mlxVideo?: MacVideoFacts;
  [field: string]: unknown;
}

export interface MacVideoFacts {
  frames?: number;
  fps?: number;
  width?: number;
  height?: number;
  steps?: number;
  multishot?: boolean;
  motion?: boolean;
  talking?: string;
  [field: string]: unknown;
}

export interface CreateCaps {
  rmbg: boolean;
  "inpaint-nodes": boolean;
  dwpose: boolean;
}

export interface FixupPrompt {
  title: string;
  detail: string;
  confirm: string;
  resolve: (answer: boolean) => void;
}

export type VhsAnswer = "install" | "webp" | "cancel";
export type VhsInstallPrompt = (answer: VhsAnswer) => void;

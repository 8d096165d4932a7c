// What the Create screen reads from the engine provider: how to start and stop
// a run, which lists the engine offers, whether it answers, and the one-click
// setups for what is missing.
import type { GalleryItem } from "../create_store";

/** The node capabilities a mode can need, each with its one-click install. */
export type SetupCapability = "rmbg" | "inpaint-nodes" | "dwpose";

/** The kinds of starter model bundle a setup can download. */
export type BundleKind = "image" | "video" | "audio" | "lipsync" | "upscale" | "motion";

/** Receives each status line of a setup while it runs. */
export type SetupStatusListener = (text: string) => void;

/** Whether ComfyUI answered: true, false, or null while nobody knows yet. */
export type ConnectionState = boolean | null;

/** On a Mac: which local lanes have nothing installed at all. */
export interface MlxMissing {
  image: boolean;
  video: boolean;
}

export interface MakeVoiceArgs {
  text: string;
  mode: "speak" | "design";
  voice?: string;
  description?: string;
}

export interface CreateExpValue {
  /** Starts a run: the batch runner when a batch list can run, else the lane's own run. */
  generate: () => Promise<void>;
  /** Stops a running batch first, then the cloud job or the local run. */
  cancel: () => void;
  /** The full-screen "Enhance" of a cloud video. */
  enhanceVideo: (item: GalleryItem, target?: "1080p") => Promise<void>;
  /** Makes the voice of a Talking Character run on the cloud; true when it was made. */
  makeVoice: (args: MakeVoiceArgs) => Promise<boolean>;
  samplerList: string[];
  schedulerList: string[];
  /** LoRA names the engine lists. */
  loraList: string[];
  /** Mac only: the key format of each LoRA file by name ("peft", "kohya", "other", "unreadable"). */
  loraKeys: Record<string, string>;
  /** Mac only: how each LoRA file scales its layers by name ("none", "uniform", "mixed"). */
  loraAlpha: Record<string, string>;
  /** VAE names, "auto" first. */
  vaeList: string[];
  refreshModelLists: () => Promise<void>;
  connected: ConnectionState;
  modelsLoaded: boolean;
  modelLoadError: string | null;
  mlxMissing: MlxMissing;
  comfyOnCpu: boolean;
  /** The banner text while ComfyUI renders on the processor, else null. */
  comfyCpuBanner: string | null;
  installCapability: (capability: SetupCapability, onStatus: SetupStatusListener, signal: AbortSignal) => Promise<void>;
  installModelBundle: (kind: BundleKind, onStatus: SetupStatusListener, signal: AbortSignal) => Promise<void>;
  /** A user is signed in, the account has access and its quota grants credits. */
  cloudAvailable: boolean;
  quota: Record<string, unknown> | null;
  refreshQuota: () => Promise<void>;
}

/** One setup as the registry keeps it while it runs or after it failed. */
export interface SetupEntry {
  status: string;
  error: string | null;
  running: boolean;
  controller: AbortController;
}

// The parameters of a local music, talking-character or motion render, as the
// render run hands them over. Inputs are names of files already uploaded to
// ComfyUI's input folder.
export type LocalOp = "music" | "lipsync" | "motion";

export interface OpRenderRequest {
  op: LocalOp;
  model: string;
  prompt: string;
  negativePrompt: string;
  seed: number;
  steps: number;
  cfgScale: number;
  sampler: string;
  scheduler: string;
  width: number;
  height: number;
  frames: number;
  fps: number;
  /** The music duration. */
  seconds?: number;
  lyrics?: string;
  audioFile?: string;
  drivingVideo?: string;
  refImage?: string;
}

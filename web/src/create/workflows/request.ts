// The parameters of one image or video render on ComfyUI, as the render run
// hands them to the workflow builders. A request with `frames` is a video.
import type { ModelParts } from "../../comfy/models";

export interface RenderRequest {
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
  batchSize: number;
  transparent?: boolean;
  removebg?: boolean;
  inputImage?: string;
  denoise?: number;
  referenceImages?: string[];
  maskImage?: string;
  growMaskBy?: number;
  lora?: string | string[];
  loraStrength?: number | number[];
  vae?: string;
  clipSkip?: number;
  modelParts?: ModelParts;
  qwenTextEncoder?: string;
  frames?: number;
  fps?: number;
  motionBucketId?: number;
}

export function isVideoRequest(request: Pick<RenderRequest, "frames">): boolean {
  return request.frames !== undefined && request.frames !== null;
}

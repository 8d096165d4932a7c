// The operation renders of the Create view that run on a local ComfyUI:
// music, talking character, motion control and Enhance Image.
import { normalizeSeed } from "../../../comfy";
import { readNodeCatalogue } from "../../../comfy/models";
import type { Workflow } from "../graph";
import { buildMotionWorkflow } from "./motion";
import { buildMusicWorkflow } from "./music";
import type { OpRenderRequest } from "./op_request";
import { buildS2VWorkflow } from "./talking_character";
import { buildUpscaleWorkflow, type UpscaleRequest } from "./upscale";

export async function buildLocalOpWorkflow(request: OpRenderRequest): Promise<Workflow> {
  const nodes = await readNodeCatalogue();
  const seed = normalizeSeed(request.seed);
  switch (request.op) {
    case "music":
      return buildMusicWorkflow(request, seed, nodes);
    case "lipsync":
      return buildS2VWorkflow(request, seed, nodes);
    case "motion":
      return buildMotionWorkflow(request, seed, nodes);
    default:
      throw new Error(`Unknown local operation: ${String((request as { op?: unknown }).op)}.`);
  }
}

export async function buildLocalUpscaleWorkflow(request: UpscaleRequest): Promise<Workflow> {
  return buildUpscaleWorkflow(request, await readNodeCatalogue());
}

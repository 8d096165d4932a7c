// Writing the Create controls into a copy of the user's graph: the prompt,
// size, steps and seed of a render, or only the model, seed and inputs of a
// Motion Control run. The graph given in is never changed.
import { normalizeSeed } from "../../comfy/graph_rules";
import { findMatchingCLIP, findMatchingVAE } from "../../comfy/models";
import { isVideoRequest, type RenderRequest } from "../workflows";
import { deepCopy, inputsOf, isApiNode, nodeEntries, type Workflow } from "./api_workflow";
import { writeOverrides, type WorkflowOverrides } from "./overrides";
import { numericResizeNode, type ParameterMap, type SlotName } from "./slots";

export interface CompanionFiles {
  vae(modelType: string): Promise<string>;
  textEncoder(modelType: string, model: string): Promise<string>;
}

const comfyCompanions: CompanionFiles = {
  vae: (type) => findMatchingVAE(type),
  textEncoder: (type, model) => findMatchingCLIP(type, model),
};

/** The `type` a CLIPLoader takes for the text encoder of a model type, when it has one. */
const CLIP_TYPES: Record<string, string> = { flux: "flux", flux2: "flux2", wan: "wan", hunyuan: "wan" };

export interface RenderInjection {
  map: ParameterMap;
  request: RenderRequest;
  modelType: string;
  overrides?: WorkflowOverrides;
  companions?: CompanionFiles;
  random?: () => number;
}

function write(workflow: Workflow, map: ParameterMap, slot: SlotName, value: unknown): void {
  const ref = map[slot];
  if (!ref || value === undefined || value === null) return;
  const node = workflow[ref.nodeId];
  if (!isApiNode(node)) return;
  if (!node.inputs || typeof node.inputs !== "object") node.inputs = {};
  node.inputs[ref.inputKey] = value;
}

const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

function setSaveOutput(workflow: Workflow): void {
  for (const [, node] of nodeEntries(workflow)) if (node.class_type === "VHS_VideoCombine") inputsOf(node).save_output = true;
}

export function injectedNodesLine(workflow: Workflow): string {
  return nodeEntries(workflow)
    .map(([id, node]) => `${id}:${node.class_type}(${Object.keys(inputsOf(node)).join(", ")})`)
    .join(" | ");
}

async function resolveCompanions(workflow: Workflow, modelType: string, model: string, companions: CompanionFiles): Promise<void> {
  for (const [, node] of nodeEntries(workflow)) {
    if (node.class_type !== "VAELoader" && node.class_type !== "CLIPLoader") continue;
    try {
      if (node.class_type === "VAELoader") {
        inputsOf(node).vae_name = await companions.vae(modelType);
      } else {
        const encoder = await companions.textEncoder(modelType, model);
        const inputs = inputsOf(node);
        inputs.clip_name = encoder;
        const type = CLIP_TYPES[modelType];
        if (type) inputs.type = type;
      }
    } catch {
      console.warn(`[workflows] Failed to resolve ${node.class_type} for ${modelType}`);
    }
  }
}

/** The graph of an image or video render with the request's values written in. */
export async function injectForRender(workflow: Workflow, options: RenderInjection): Promise<Workflow> {
  const { map, request, modelType } = options;
  const graph = deepCopy(workflow);
  write(graph, map, "model", text(request.model));
  write(graph, map, "positivePrompt", request.prompt ?? "");
  write(graph, map, "negativePrompt", request.negativePrompt ?? "");
  write(graph, map, "seed", normalizeSeed(request.seed, options.random));
  write(graph, map, "steps", request.steps);
  write(graph, map, "cfgScale", request.cfgScale);
  if (map.width || map.height) {
    write(graph, map, "width", request.width);
    write(graph, map, "height", request.height);
  } else {
    const resize = numericResizeNode(graph);
    if (resize !== null) {
      inputsOf(graph[resize]).width = request.width;
      inputsOf(graph[resize]).height = request.height;
    }
  }
  write(graph, map, "batchSize", request.batchSize);
  write(graph, map, "sampler", text(request.sampler));
  write(graph, map, "scheduler", text(request.scheduler));

  if (typeof request.inputImage === "string") {
    if (map.inputImage) write(graph, map, "inputImage", request.inputImage);
    else {
      const load = nodeEntries(graph).find(([, node]) => node.class_type === "LoadImage");
      if (load) inputsOf(load[1]).image = request.inputImage;
    }
  }
  if (isVideoRequest(request)) {
    write(graph, map, "frames", request.frames);
    write(graph, map, "fps", request.fps);
    setSaveOutput(graph);
  }
  console.log("[workflows] Injected workflow nodes", injectedNodesLine(graph));
  await resolveCompanions(graph, modelType, request.model, options.companions ?? comfyCompanions);
  return writeOverrides(graph, map, options.overrides, "workflow");
}

export interface LaneValues {
  model?: string;
  seed?: number;
  /** The character image's name in ComfyUI. */
  refImage?: string;
  /** The driving video's uploaded name. */
  drivingVideo?: string;
}

/** The graph of a Motion Control run: only the model, seed and the two inputs are written. */
export function injectForLane(
  workflow: Workflow,
  map: ParameterMap,
  values: LaneValues,
  overrides?: WorkflowOverrides,
  random?: () => number,
): Workflow {
  const graph = deepCopy(workflow);
  write(graph, map, "model", text(values.model));
  if (values.seed !== undefined) write(graph, map, "seed", normalizeSeed(values.seed, random));
  write(graph, map, "inputImage", text(values.refImage));
  write(graph, map, "inputVideo", text(values.drivingVideo));
  setSaveOutput(graph);
  return writeOverrides(graph, map, overrides, "lane");
}

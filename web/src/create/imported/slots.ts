// Where the Create controls live in a user's API-format graph: the parameter
// map, the kind of output the graph makes and the model types it suits.
import { inputsOf, isLinkValue, nodeEntries, type Workflow } from "./api_workflow";

export const SLOT_NAMES = [
  "model",
  "positivePrompt",
  "negativePrompt",
  "seed",
  "steps",
  "cfgScale",
  "sampler",
  "scheduler",
  "width",
  "height",
  "batchSize",
  "frames",
  "fps",
  "inputImage",
  "inputVideo",
] as const;

export type SlotName = (typeof SLOT_NAMES)[number];

export interface SlotRef {
  nodeId: string;
  inputKey: string;
  /** Only on the model slot. */
  loaderType?: "checkpoint" | "unet";
}

export type ParameterMap = Partial<Record<SlotName, SlotRef>>;

export const SLOT_LABELS: Record<SlotName, string> = {
  model: "Model",
  positivePrompt: "Prompt",
  negativePrompt: "Negative prompt",
  seed: "Seed",
  steps: "Steps",
  cfgScale: "CFG",
  width: "Width",
  height: "Height",
  batchSize: "Batch size",
  sampler: "Sampler",
  scheduler: "Scheduler",
  inputImage: "Source image",
  inputVideo: "Driving video",
  frames: "Frames",
  fps: "FPS",
};

const SAMPLERS = new Set(["KSampler", "KSamplerAdvanced"]);
const LATENTS = new Set(["EmptyLatentImage", "EmptySD3LatentImage"]);

const isNumber = (value: unknown) => typeof value === "number" && Number.isFinite(value);

/** The first ImageResizeKJv2 whose width and height are numbers, or null. */
export function numericResizeNode(workflow: Workflow): string | null {
  for (const [id, node] of nodeEntries(workflow)) {
    if (node.class_type !== "ImageResizeKJv2") continue;
    const inputs = inputsOf(node);
    if (isNumber(inputs.width) && isNumber(inputs.height)) return id;
  }
  return null;
}

export function findSlots(workflow: Workflow): ParameterMap {
  const map: ParameterMap = {};
  const nodes = nodeEntries(workflow);
  const byId = new Map(nodes);
  const slot = (name: SlotName, nodeId: string, inputKey: string) => {
    map[name] = { nodeId, inputKey };
  };
  const setOnce = (name: SlotName, nodeId: string, inputKey: string) => {
    if (!map[name]) slot(name, nodeId, inputKey);
  };

  const sampler = nodes.find(([, node]) => SAMPLERS.has(node.class_type));
  if (sampler) {
    const [id, node] = sampler;
    const inputs = inputsOf(node);
    // KSamplerAdvanced names its seed "noise_seed".
    slot("seed", id, "seed" in inputs || !("noise_seed" in inputs) ? "seed" : "noise_seed");
    slot("steps", id, "steps");
    slot("cfgScale", id, "cfg");
    slot("sampler", id, "sampler_name");
    slot("scheduler", id, "scheduler");
    for (const [side, name] of [["positive", "positivePrompt"], ["negative", "negativePrompt"]] as const) {
      const wire = inputs[side];
      if (!isLinkValue(wire)) continue;
      const source = String(wire[0]);
      if (byId.get(source)?.class_type === "CLIPTextEncode") slot(name, source, "text");
    }
  }

  let gguf: string | null = null;
  for (const [id, node] of nodes) {
    const inputs = inputsOf(node);
    switch (node.class_type) {
      case "CheckpointLoaderSimple":
        map.model = { nodeId: id, inputKey: "ckpt_name", loaderType: "checkpoint" };
        break;
      case "UNETLoader":
        map.model = { nodeId: id, inputKey: "unet_name", loaderType: "unet" };
        break;
      case "UnetLoaderGGUF":
        gguf ??= id;
        break;
      case "LoadVideo":
        setOnce("inputVideo", id, "file");
        break;
      case "VHS_LoadVideo":
        setOnce("inputVideo", id, "video");
        break;
      case "LoadImage":
        setOnce("inputImage", id, "image");
        break;
      case "EmptyHunyuanLatentVideo":
        setOnce("width", id, "width");
        setOnce("height", id, "height");
        setOnce("frames", id, "length");
        break;
      case "ImageResizeKJv2":
        if (!map.width && !map.height && isNumber(inputs.width) && isNumber(inputs.height)) {
          slot("width", id, "width");
          slot("height", id, "height");
        }
        break;
      case "SaveAnimatedWEBP":
        setOnce("fps", id, "fps");
        break;
      case "VHS_VideoCombine":
        setOnce("fps", id, "frame_rate");
        break;
      default:
        if (LATENTS.has(node.class_type)) {
          setOnce("width", id, "width");
          setOnce("height", id, "height");
          setOnce("batchSize", id, "batch_size");
        }
    }
  }
  if (!map.model && gguf !== null) map.model = { nodeId: gguf, inputKey: "unet_name", loaderType: "unet" };

  if (!map.positivePrompt) {
    const encoders = nodes.filter(([, node]) => node.class_type === "CLIPTextEncode").map(([id]) => id);
    if (encoders[0] !== undefined) slot("positivePrompt", encoders[0], "text");
    if (encoders[1] !== undefined && !map.negativePrompt) slot("negativePrompt", encoders[1], "text");
  }
  return map;
}

const VIDEO_NODES = new Set([
  "EmptyHunyuanLatentVideo",
  "ADE_LoadAnimateDiffModel",
  "VHS_VideoCombine",
  "SaveAnimatedWEBP",
  "SaveVideo",
  "CreateVideo",
  "WanAnimateToVideo",
  "WanVaceToVideo",
  "WanSoundImageToVideo",
]);
const IMAGE_NODES = new Set(["EmptyLatentImage", "EmptySD3LatentImage", "SaveImage"]);

export type WorkflowKind = "image" | "video" | "both";

export function workflowKind(workflow: Workflow): WorkflowKind {
  const classes = new Set(nodeEntries(workflow).map(([, node]) => node.class_type));
  const video = [...classes].some((c) => VIDEO_NODES.has(c));
  const image = [...classes].some((c) => IMAGE_NODES.has(c));
  if (video && image) return "both";
  return video ? "video" : "image";
}

const WAN_ADDONS: [string, string][] = [
  ["WanAnimateToVideo", "wananimate"],
  ["WanVaceToVideo", "wanvace"],
  ["WanSoundImageToVideo", "wans2v"],
];

export function workflowModelTypes(workflow: Workflow): string[] {
  const classes = new Set(nodeEntries(workflow).map(([, node]) => node.class_type));
  const addons = WAN_ADDONS.filter(([node]) => classes.has(node)).map(([, type]) => type);
  if (addons.length > 0) return addons;
  const types: string[] = [];
  if (classes.has("UNETLoader") || classes.has("UnetLoaderGGUF")) {
    if (classes.has("EmptyHunyuanLatentVideo")) types.push("wan", "hunyuan");
    else if (classes.has("EmptySD3LatentImage")) types.push("flux", "flux2");
    else types.push("wan", "hunyuan", "flux", "flux2");
  }
  if (classes.has("CheckpointLoaderSimple") || classes.has("ADE_LoadAnimateDiffModel")) types.push("sdxl", "sd15");
  return types.length > 0 ? [...new Set(types)] : ["unknown"];
}

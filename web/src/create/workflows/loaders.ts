// The model loader of a diffusion-model file, and the node inventory the
// builders read from ComfyUI's catalogue.
import { choiceListOf, COMFY_MODEL_FOLDERS } from "../../comfy/catalogue";
import type { NodeCatalogue } from "../../comfy/models";
import { installHintFor, WorkflowUnavailableError } from "./errors";
import type { WorkflowGraph } from "./graph";

export const GGUF_PACK_TEXT =
  "This model is a GGUF quant, which needs the ComfyUI-GGUF node pack. Install it from the model card, or pick the safetensors variant.";

/** Adds the loader of a UNet file and answers its id: ".gguf" files need ComfyUI-GGUF's loader. */
export function unetLoaderNode(graph: WorkflowGraph, file: string, nodes: NodeCatalogue, strategy = "unavailable"): string {
  if (file.toLowerCase().endsWith(".gguf")) {
    if (!("UnetLoaderGGUF" in nodes)) {
      throw new WorkflowUnavailableError(GGUF_PACK_TEXT, { strategy, installHint: installHintFor("ComfyUI-GGUF") });
    }
    return graph.add("UnetLoaderGGUF", { unet_name: file });
  }
  return graph.add("UNETLoader", { unet_name: file, weight_dtype: "default" });
}

/** The options of one node input, or [] when the class or input is missing. */
export function optionsOf(nodes: NodeCatalogue, classType: string, input: string): string[] {
  const info = nodes[classType];
  return info ? choiceListOf(info, classType, input) : [];
}

/** Folder → file names ("checkpoints", "diffusion_models", "vae", "text_encoders", "loras", …) from the catalogue. */
export function availableModelsOf(nodes: NodeCatalogue): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [folder, readers] of Object.entries(COMFY_MODEL_FOLDERS)) {
    out[folder] = [...new Set(readers.flatMap(({ node, field }) => optionsOf(nodes, node, field)))];
  }
  return out;
}

/** Every text-encoder file the catalogue's CLIP loaders offer, in ComfyUI's order. */
export function textEncoderFilesOf(nodes: NodeCatalogue): string[] {
  const lists = [
    optionsOf(nodes, "CLIPLoader", "clip_name"),
    optionsOf(nodes, "DualCLIPLoader", "clip_name1"),
    optionsOf(nodes, "TripleCLIPLoader", "clip_name1"),
    optionsOf(nodes, "QuadrupleCLIPLoader", "clip_name1"),
  ];
  return [...new Set(lists.flat())];
}

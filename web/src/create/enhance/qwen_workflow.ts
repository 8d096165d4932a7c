// The small ComfyUI workflow that runs the Qwen-Image 2.1 prompt enhancer: its
// text model, the fixed system prompt, the input images of an edit and a
// TextGenerate node whose answer a PreviewAny node keeps for the history.
import type { EnhancerMode } from "../catalogue/enhancer";
import { WorkflowUnavailableError, type Workflow } from "../workflows";

export const QWEN_ENHANCER_UPDATE_TEXT = "The Qwen prompt enhancer needs ComfyUI 0.37.2 or newer. Update ComfyUI in Settings.";
/** The node whose output holds the enhancer's text. */
export const QWEN_ENHANCER_OUTPUT_NODE = "9";

export interface QwenEnhancerJob {
  /** The enhancer's text-model file from ComfyUI's text-encoder list. */
  file: string;
  mode: EnhancerMode;
  prompt: string;
  /** ComfyUI input file names: the source, then the references (edits only). */
  images: string[];
  seed: number;
  systemPrompt: string;
}

type NodeInfo = Record<string, unknown>;

function declaresOptional(info: NodeInfo, node: string, input: string): boolean {
  const entry = info[node] as { input?: { optional?: Record<string, unknown> } } | undefined;
  return Boolean(entry?.input?.optional && input in entry.input.optional);
}

/** The workflow for one enhancer run; throws the update text when ComfyUI lacks a node it needs. */
export function buildQwenEnhancerWorkflow(job: QwenEnhancerJob, nodeInfo: NodeInfo): Workflow {
  const images = job.mode === "i2i" ? job.images : [];
  const needed = ["PrimitiveStringMultiline", "PreviewAny", ...(images.length >= 2 ? ["BatchImagesNode"] : [])];
  if (!declaresOptional(nodeInfo, "TextGenerate", "system_prompt") || needed.some((node) => !nodeInfo[node])) {
    throw new WorkflowUnavailableError(QWEN_ENHANCER_UPDATE_TEXT, { strategy: "unet_qwenimage", needsComfyUpdate: true });
  }

  const workflow: Workflow = {
    "1": { class_type: "CLIPLoader", inputs: { clip_name: job.file, type: "qwen_image", device: "default" } },
    "2": { class_type: "PrimitiveStringMultiline", inputs: { value: job.systemPrompt } },
  };
  const loaders = images.map((image, index) => {
    const id = String(10 + index);
    workflow[id] = { class_type: "LoadImage", inputs: { image } };
    return id;
  });
  let imageLink: [string, number] | null = loaders.length === 1 ? [loaders[0], 0] : null;
  if (loaders.length >= 2) {
    workflow["3"] = { class_type: "BatchImagesNode", inputs: Object.fromEntries(loaders.map((id, index) => [`images.image${index}`, [id, 0]])) };
    imageLink = ["3", 0];
  }
  workflow["4"] = {
    class_type: "TextGenerate",
    inputs: {
      clip: ["1", 0],
      prompt: job.prompt,
      max_length: 4096,
      sampling_mode: "on",
      "sampling_mode.temperature": 1,
      "sampling_mode.top_k": 20,
      "sampling_mode.top_p": 0.95,
      "sampling_mode.min_p": 0,
      "sampling_mode.repetition_penalty": 1,
      "sampling_mode.seed": job.seed,
      "sampling_mode.presence_penalty": job.mode === "t2i" ? 1.5 : 0,
      thinking: true,
      use_default_template: true,
      mtp: "auto",
      system_prompt: ["2", 0],
      ...(imageLink ? { image: imageLink } : {}),
    },
  };
  workflow[QWEN_ENHANCER_OUTPUT_NODE] = { class_type: "PreviewAny", inputs: { source: ["4", 0] } };
  return workflow;
}

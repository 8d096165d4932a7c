// The builder's front: reads the render request and what the running ComfyUI
// has, picks the wiring for the model's family, and hands over to the graph
// that builds it. Every failure is thrown; one the render run can fix (files
// to download, ComfyUI to update, a pack to install) is a
// WorkflowUnavailableError that says so.
import { categorizeNodes } from "../../comfy/catalogue";
import { normalizeSeed } from "../../comfy/graph_rules";
import { classifyModel, readNodeCatalogue, ref2vFamily, ref2vRefusal, type NodeCatalogue } from "../../comfy/models";
import { buildBackgroundRemovalWorkflow } from "./background_removal";
import { errorText, missingComponentsIn, WorkflowUnavailableError } from "./errors";
import { buildGenericGraph, LOCAL_INPAINT_TEXT } from "./generic_graph";
import type { Workflow } from "./graph";
import { buildDedicatedVideoWorkflow, isDedicatedVideoStrategy } from "./graphs/dedicated";
import { buildVaceReferenceWorkflow } from "./graphs/vace_reference";
import { missingNodesText } from "./graphs/video_common";
import { availableModelsOf, optionsOf } from "./loaders";
import { isVideoRequest, type RenderRequest } from "./request";
import { determineStrategy, type Strategy } from "./strategy";

export const REFERENCE_NEEDS_PICTURE =
  "This reference model needs a picture to work from. Use it on the Animate tab and add the image there.";

const INPAINT_STRATEGIES = new Set<Strategy>(["checkpoint", "unet_sdxl", "unet_sd15"]);

// A plain failure while building (an auxiliary file missing) becomes one the
// render run can act on, with the files it names.
function asUnavailable(error: unknown, strategy: string, componentsOf: string): WorkflowUnavailableError {
  if (error instanceof WorkflowUnavailableError) return error;
  const message = errorText(error);
  return new WorkflowUnavailableError(message, { strategy, missing: missingComponentsIn(componentsOf, message) });
}

// The graph must name only classes this ComfyUI has.
function checkClasses(workflow: Workflow, nodes: NodeCatalogue, strategy: string): void {
  const missing = [...new Set(Object.values(workflow).map((n) => n.class_type))].filter((cls) => !(cls in nodes));
  if (missing.length) {
    throw new WorkflowUnavailableError(missingNodesText("This model", missing), { strategy, needsComfyUpdate: true });
  }
}

function logBuilt(workflow: Workflow): Workflow {
  const entries = Object.entries(workflow);
  const list = entries.map(([id, node]) => `${id}:${node.class_type}`).join(" → ");
  console.log(`[dynamic-workflow] Built ${entries.length} nodes: ${list}`);
  return workflow;
}

export async function buildDynamicWorkflow(request: RenderRequest, modelType?: string): Promise<Workflow> {
  const type = modelType || classifyModel(request.model);
  const nodes = await readNodeCatalogue();
  const groups = categorizeNodes(nodes);
  const models = availableModelsOf(nodes);
  const video = isVideoRequest(request);
  const file = request.model;

  if (!video && request.removebg && request.inputImage) {
    const workflow = buildBackgroundRemovalWorkflow(request.inputImage, request.prompt, nodes);
    checkClasses(workflow, nodes, "unavailable");
    return logBuilt(workflow);
  }

  const reference = video ? ref2vFamily(file) : null;
  if (reference && (request.inputImage || reference === "vace" || type === "wanvace")) {
    const refusal = ref2vRefusal(file);
    if (refusal) throw new WorkflowUnavailableError(refusal, { strategy: "unavailable" });
    if (!request.inputImage) throw new WorkflowUnavailableError(REFERENCE_NEEDS_PICTURE, { strategy: "unavailable" });
    try {
      const workflow = await buildVaceReferenceWorkflow(request, normalizeSeed(request.seed), groups, nodes);
      return logBuilt(workflow);
    } catch (error) {
      throw asUnavailable(error, "unet_video", "wan");
    }
  }

  const choice = determineStrategy(type, video, groups, models);
  console.log(`[dynamic-workflow] Strategy: ${choice.strategy} (${choice.reason})`);
  if (choice.strategy === "unavailable") {
    throw new WorkflowUnavailableError(choice.reason, {
      strategy: "unavailable",
      installHint: choice.installHint ?? null,
      needsComfyUpdate: /update comfyui/i.test(choice.reason),
    });
  }

  let strategy = choice.strategy;
  const checkpoints = optionsOf(nodes, "CheckpointLoaderSimple", "ckpt_name");
  const unets = [...new Set([...optionsOf(nodes, "UNETLoader", "unet_name"), ...optionsOf(nodes, "UnetLoaderGGUF", "unet_name")])];
  if (strategy === "checkpoint" && (type === "sdxl" || type === "sd15") && unets.includes(file) && !checkpoints.includes(file)) {
    strategy = type === "sdxl" ? "unet_sdxl" : "unet_sd15";
  }
  const allInOne =
    strategy !== "checkpoint" &&
    strategy !== "animatediff" &&
    checkpoints.length > 0 &&
    checkpoints.includes(file) &&
    !unets.includes(file);

  if (!video && request.inputImage && request.maskImage && !INPAINT_STRATEGIES.has(strategy)) {
    throw new WorkflowUnavailableError(LOCAL_INPAINT_TEXT, { strategy });
  }

  const seed = normalizeSeed(request.seed);
  let workflow: Workflow;
  try {
    workflow = isDedicatedVideoStrategy(strategy)
      ? await buildDedicatedVideoWorkflow(strategy, { request, seed, modelType: type, groups, nodes })
      : await buildGenericGraph({ request, modelType: type, strategy, seed, nodes, allInOne, checkpoints, unets });
  } catch (error) {
    throw asUnavailable(error, strategy, type);
  }
  checkClasses(workflow, nodes, strategy);
  return logBuilt(workflow);
}

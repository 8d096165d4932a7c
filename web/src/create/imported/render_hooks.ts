// The ComfyUI lane's two hooks for imported workflows and native HiRes.
// The lane hands in the stored workflow record (or a bare graph) with the
// render request; the user's overrides come from the workflow store.
import { classifyModel } from "../../comfy/models";
import { useCreateStore, type CreateState } from "../create_store";
import { pickModel } from "../run/model_pick";
import type { RenderRequest, Workflow } from "../workflows";
import { useWorkflowStore } from "../workflow_store";
import { isApiWorkflow, isRecord } from "./api_workflow";
import { injectForLane, injectForRender, type CompanionFiles } from "./inject";
import { addNativeHiresFix } from "./native_hires";
import { findSlots, type ParameterMap } from "./slots";

export const NOT_A_WORKFLOW_TEXT = "The imported workflow is damaged: it holds no ComfyUI nodes. Import it again or pick Auto.";

interface Resolved {
  id: string | null;
  graph: Workflow;
  map: ParameterMap;
}

/** The graph, parameter map and id of a stored record, or of a bare graph. */
export function resolveImported(value: Record<string, unknown>): Resolved {
  if (isRecord(value) && isApiWorkflow(value.workflow)) {
    const graph = value.workflow;
    const map = isRecord(value.parameterMap) ? (value.parameterMap as ParameterMap) : findSlots(graph);
    return { id: typeof value.id === "string" ? value.id : null, graph, map };
  }
  if (isApiWorkflow(value)) return { id: null, graph: value, map: findSlots(value) };
  throw new Error(NOT_A_WORKFLOW_TEXT);
}

/** The run's model type as the lane picked it (header-read where known), else from the file name. */
function modelTypeOf(model: string): string {
  const pick = pickModel(useCreateStore.getState());
  return "error" in pick || pick.model !== model ? classifyModel(model) : pick.modelType;
}

function overridesOf(id: string | null) {
  return id === null ? undefined : useWorkflowStore.getState().paramOverrides[id];
}

export async function injectImportedWorkflow(
  workflow: Record<string, unknown>,
  request: RenderRequest | Record<string, unknown>,
  lane: "image" | "video" | "motion",
  companions?: CompanionFiles,
): Promise<Workflow> {
  const { id, graph, map } = resolveImported(workflow);
  const overrides = overridesOf(id);
  const values = request as Record<string, unknown>;
  if (lane === "motion") {
    return injectForLane(
      graph,
      map,
      {
        model: typeof values.model === "string" ? values.model : undefined,
        seed: typeof values.seed === "number" ? values.seed : undefined,
        refImage: typeof values.refImage === "string" ? values.refImage : undefined,
        drivingVideo: typeof values.drivingVideo === "string" ? values.drivingVideo : undefined,
      },
      overrides,
    );
  }
  const render = request as RenderRequest;
  return injectForRender(graph, { map, request: render, modelType: modelTypeOf(render.model ?? ""), overrides, companions });
}

export async function addNativeHiresToRun(
  workflow: Workflow,
  request: RenderRequest,
  state: CreateState,
): Promise<{ workflow: Workflow; width: number; height: number }> {
  const result = addNativeHiresFix(workflow, {
    baseWidth: request.width,
    baseHeight: request.height,
    scale: state.hiresScale,
    denoise: state.hiresDenoise,
    steps: state.hiresSteps,
    upscaleMethod: state.hiresUpscaleMethod,
  });
  return { workflow: result.workflow, width: result.width, height: result.height };
}

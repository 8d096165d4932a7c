// Texts of the "Workflow" selector and the "Workflow parameters" section.
import type { WorkflowMode } from "../workflow_store";

export const AUTO_LABEL = "Auto";
export const AUTO_HINT = "Use the built-in workflow";
export const NO_TAGGED_WORKFLOWS = "No tagged workflows";
export const NO_TAGGED_HINT = "Give this model and a workflow the same tag in the workflow manager, then it shows up here.";
export const PARAMETERS_TITLE = "Workflow parameters";
export const SEARCH_PLACEHOLDER = "Search by name";
export const NO_PARAMETER_MATCH = "No parameter matches this search.";
export const CHANGED_MARK_TITLE = "Changed from the workflow file";
export const NOTHING_CHANGED_TITLE = "Nothing changed from the workflow file";
export const AUTO_CHOICE = "Auto (Velto AI picks a match)";
export const COMFY_SILENT_TEXT =
  "ComfyUI is not answering, so the lists and limits of each setting are missing. Values can still be typed in.";
export const MOTION_WORKFLOW_NOTE =
  "Steps, guidance, size and length come from your workflow. Change them under Workflow parameters in Advanced settings.";

export const kindLabel = (mode: WorkflowMode) => (mode === "both" ? "Image + Video" : mode === "video" ? "Video" : "Image");
export const compatibleText = (count: number) => `${count} compatible ${count === 1 ? "workflow" : "workflows"}`;
export const resetTitle = (changed: number) => (changed > 0 ? `Back to the values in the workflow file (${changed} changed)` : NOTHING_CHANGED_TITLE);
export const setByText = (labels: readonly string[]) => "Set by Velto AI: " + labels.join(", ");
export const changedText = (count: number) => `${count} changed`;

// Where the panel meets the user's imported workflows: the workflow
// selector and parameters, and whether Motion Control runs an imported
// workflow (its steps, guidance, size and length then come from the file).
import { WorkflowSection, assignedWorkflowFor } from "../imported";
import { useWorkflowStore } from "../workflow_store";

export { WorkflowSection as WorkflowSlot };
export { MOTION_WORKFLOW_NOTE } from "../imported";

/** Whether the motion model runs an imported workflow; follows the workflow store. */
export function useMotionRunsWorkflow(active: boolean, model: string, modelType: string): boolean {
  useWorkflowStore();
  return active && !!model && !!assignedWorkflowFor(model, modelType);
}

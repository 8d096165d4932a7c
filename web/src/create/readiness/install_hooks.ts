// Joins the rest of the Create view to the local render run: the prompt
// improvement, imported workflows and native HiRes, and the cancels of the
// other runs a press can start (a batch list). Called by the provider on
// mount; installing twice sets the same hooks again.
import { enhancerRenderHooks } from "../enhance";
import { addNativeHiresToRun, injectImportedWorkflow } from "../imported";
import { setRenderHooks } from "../run";
import { createLanes } from "./lanes";

/** The cancels of the runs beside the local render, called when it is cancelled. */
function cancelOthers(): void {
  const lanes = createLanes();
  if (lanes.isBatchRunning()) lanes.cancelBatch();
}

export function installCreateHooks(): void {
  setRenderHooks({
    rewritePrompt: enhancerRenderHooks.rewritePrompt,
    enhancePrompt: enhancerRenderHooks.enhancePrompt,
    injectWorkflow: injectImportedWorkflow,
    addNativeHires: addNativeHiresToRun,
    cancelOthers,
  });
}

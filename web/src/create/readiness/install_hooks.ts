// Joins the rest of the Create view to the local render run: the training
// tab and the character check, the prompt improvement, the Mac lanes,
// imported workflows and native HiRes, the character flows around a local
// press, and the cancels of the other runs a press can start. Called by the
// provider on mount; installing twice sets the same hooks again.
import { cancelCharacterRuns, characterRenderHooks, generateWithCharacter } from "../characters/hooks";
import { enhancerRenderHooks } from "../enhance";
import { addNativeHiresToRun, injectImportedWorkflow } from "../imported";
import { cancelMacLane, runMacLane } from "../mac_lanes";
import { setRenderHooks } from "../run";
import { createLanes, setCreateLanes } from "./lanes";

/** The cancels of the runs beside the local render: a batch list, the Mac lane, a character chain or training. */
export function cancelOthers(): void {
  const lanes = createLanes();
  if (lanes.isBatchRunning()) lanes.cancelBatch();
  cancelMacLane();
  cancelCharacterRuns();
}

export function installCreateHooks(): void {
  setRenderHooks({
    startTraining: characterRenderHooks.startTraining,
    checkCharacter: characterRenderHooks.checkCharacter,
    rewritePrompt: enhancerRenderHooks.rewritePrompt,
    runMacLane,
    enhancePrompt: enhancerRenderHooks.enhancePrompt,
    injectWorkflow: injectImportedWorkflow,
    addNativeHires: addNativeHiresToRun,
    cancelOthers,
  });
  setCreateLanes({ wrapLocalRun: generateWithCharacter });
}

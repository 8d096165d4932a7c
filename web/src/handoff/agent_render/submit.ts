// Handing a built workflow to ComfyUI for a run that may be cancelled at any
// moment: nothing is sent once it is, and a prompt that was accepted while
// the cancel came in is taken out of ComfyUI's queue again.
import { logger } from "../../bridge/logger";
import type { AgentRenderDeps } from "./deps";
import { RenderCancelled, type RunControl } from "./run_control";

export type SubmittedWorkflow = Parameters<AgentRenderDeps["submitWorkflow"]>[0];

export async function submitRender(deps: AgentRenderDeps, run: RunControl, workflow: SubmittedWorkflow): Promise<string> {
  run.throwIfCancelled();
  const promptId = await deps.submitWorkflow(workflow, deps.clientId());
  run.setPrompt(promptId);
  if (run.isCancelled()) {
    logger.event("vram_handoff.submit_raced_cancel", { promptId });
    await deps.abandonPrompt(promptId).catch(() => {});
    run.setPrompt(null);
    throw new RenderCancelled();
  }
  return promptId;
}

// Sends a local run on a Mac to its engine instead of ComfyUI.
import type { CreateState } from "../create_store";
import type { PromptRewrite } from "../run/hooks";

let controller: AbortController | null = null;

/** True when a Mac lane ran the press (the ComfyUI lane is then skipped). */
export async function runMacLane(_state: CreateState, _prompt: PromptRewrite): Promise<boolean> {
  return false;
}

/** Aborts the Mac lane's run in flight. */
export function cancelMacLane(): void {
  controller?.abort();
}

// The chat model of the agent turn whose tool is running, read from the tool
// layer's current run context: its provider and name from the model key, and
// whether its server is elsewhere than this machine.
import { currentRunContext } from "../../agent/run_context";
import { laneOfModel } from "../../chat/lane/lane_facts";
import { parseModelKey } from "../../providers/model_keys";
import type { ChatModelRef } from "../detect";

export function agentToolContext(): ChatModelRef | null {
  const key = currentRunContext()?.model;
  if (typeof key !== "string" || !key.trim()) return null;
  const { providerId, modelId } = parseModelKey(key);
  let remote = true;
  try {
    remote = laneOfModel(key) !== "local";
  } catch {
    remote = true;
  }
  return { providerId, name: modelId, remote };
}

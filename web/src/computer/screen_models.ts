// Which models can be the one that looks at the screen, and what is known
// about each: whether it takes pictures and whether it is of the holo family.
import { reportedVision, supportsVision } from "../chat/capabilities/capabilities";
import { isCloudModelKey, useModelStore } from "../models/model_store";
import type { ModelRecord } from "../models/types";

export interface ScreenModelCandidate {
  name: string;
  label: string;
  where: "local" | "cloud";
}

// "holo" then an optional "-", "_" or space and a digit, with no letter before it.
const HOLO = /(?<![a-z])holo[-_ ]?\d/i;

export function screenModelFamily(modelKey: string): "holo" | "generic" {
  return HOLO.test(modelKey) ? "holo" : "generic";
}

export function screenModelLabel(record: Pick<ModelRecord, "name" | "model">): string {
  return record.model || record.name;
}

function seesScreen(record: ModelRecord, cloud: boolean): boolean {
  const reported = reportedVision(record);
  if (reported !== undefined) return reported;
  // A cloud model counts only when it is known to take pictures.
  if (cloud) return false;
  return screenModelFamily(record.name) === "holo" || supportsVision(record.name);
}

/** Text models that can look at the screen, local before cloud, in list order. */
export function screenModelCandidates(models: readonly ModelRecord[]): ScreenModelCandidate[] {
  const local: ScreenModelCandidate[] = [];
  const cloud: ScreenModelCandidate[] = [];
  for (const record of models) {
    if (record.type !== "text") continue;
    const isCloud = isCloudModelKey(record.name);
    if (!seesScreen(record, isCloud)) continue;
    (isCloud ? cloud : local).push({ name: record.name, label: screenModelLabel(record), where: isCloud ? "cloud" : "local" });
  }
  return [...local, ...cloud];
}

/** Whether the model takes pictures of the screen: the engine's report, else its family and provider. */
export async function modelSeesScreen(modelKey: string): Promise<boolean> {
  if (!modelKey) return false;
  const record = useModelStore.getState().models.find((model) => model.name === modelKey);
  const reported = reportedVision(record);
  if (reported !== undefined) return reported;
  return screenModelFamily(modelKey) === "holo" || supportsVision(modelKey);
}

// What one run of a task would cost on the cloud, for the offers that point
// a local user there. Only a plainly priced catalogue model gives a figure:
// studio models (quoted live) and models priced by length give nothing.
import { lengthPrice, runCredits } from "../../cloud/catalogue/prices";
import { cloudModelById } from "../../cloud/catalogue/selection";
import { useCloudCatalogStore } from "../../cloud/catalogue/store";
import { studioModel } from "../../cloud/catalogue/studio";
import { cloudModelForIntent, intentKindOp, type CloudSelection } from "../../cloud/roles";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { useCreateStore } from "../create_store";
import { CLOUD_TASKS, type CloudTask } from "./cloud_teaser";

export interface TaskCreditFacts extends CloudSelection {
  quotaLoaded: boolean;
  catalogueFetched: boolean;
  musicDuration: number;
  cloudFrames: number;
  cloudFps: number;
}

/** The price of one run of `task` on the cloud model the Create view would pick, or null when there is no plain price. */
export function cloudTaskCredits(task: CloudTask | string, facts: TaskCreditFacts): number | null {
  if (!CLOUD_TASKS.has(task) || !facts.quotaLoaded || !facts.catalogueFetched) return null;
  let id: string;
  try {
    id = cloudModelForIntent(task, facts);
  } catch {
    return null;
  }
  if (!id || studioModel(id) || lengthPrice(id)) return null;
  const { kind, op } = intentKindOp(task);
  const model = cloudModelById(id);
  if (!model || model.quote_required || !model.credits) return null;
  const seconds = op === "music" ? facts.musicDuration : kind === "video" && facts.cloudFps > 0 ? facts.cloudFrames / facts.cloudFps : undefined;
  const credits = runCredits(kind, op, id, seconds, 0) ?? 0;
  return Number.isFinite(credits) && credits > 0 ? credits : null;
}

/** `cloudTaskCredits` for the current account, catalogue and Create selections. */
export function useCloudTaskCredits(task: CloudTask | string): number | null {
  const quotaLoaded = useCloudAccountStore((s) => s.quota !== null && s.quota !== undefined);
  const catalogueFetched = useCloudCatalogStore((s) => s.fetchedAt !== null);
  // The catalogue's models are read inside; subscribing keeps the price fresh when they change.
  useCloudCatalogStore((s) => s.models);
  const cloudImageModel = useCreateStore((s) => s.cloudImageModel);
  const cloudVideoModel = useCreateStore((s) => s.cloudVideoModel);
  const cloudOpModel = useCreateStore((s) => s.cloudOpModel);
  const musicDuration = useCreateStore((s) => s.musicDuration);
  const cloudFrames = useCreateStore((s) => s.cloudFrames);
  const cloudFps = useCreateStore((s) => s.cloudFps);
  return cloudTaskCredits(task, { quotaLoaded, catalogueFetched, cloudImageModel, cloudVideoModel, cloudOpModel, musicDuration, cloudFrames, cloudFps });
}

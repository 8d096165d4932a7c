// Where a press of Create goes: the batch list when one can run (with the
// lane's one-image run inside), else the cloud lane or the local run; and a
// cancel that stops a running list before the job in flight.
import { useCreateStore } from "../create_store";
import { createLanes } from "./lanes";

export interface LocalRun {
  generate: () => Promise<void>;
  cancel: () => void;
}

export async function routeGenerate(local: LocalRun): Promise<void> {
  const lanes = createLanes();
  // Between the images of a running list nothing else starts.
  if (lanes.isBatchRunning()) return;
  const state = useCreateStore.getState();
  const cloud = state.backend === "cloud";
  const laneGenerate = cloud ? () => lanes.generateInCloud() : () => lanes.wrapLocalRun(local.generate);
  if (lanes.shouldRunAsList(state)) {
    await lanes.runBatchList({ generate: laneGenerate, ...(cloud ? { cloudStop: lanes.cloudStopSource } : {}) });
    return;
  }
  await laneGenerate();
}

export function routeCancel(local: LocalRun): void {
  const lanes = createLanes();
  if (lanes.isBatchRunning()) lanes.cancelBatch();
  if (lanes.isCloudRunInFlight()) void lanes.cancelCloudRun();
  else local.cancel();
}

// The lanes a press of Create can take, in one record: the batch list, the
// cloud lane, and the wrapper the character flows put around a local run.
// The defaults are the real modules; the character wrapper is set when the
// hooks are installed, and a test can replace any of them.
import { cancelCloudRun, cloudStopSource, generateInCloud, isCloudRunInFlight } from "../cloud_lane";
import { shouldRunAsList } from "../inputs/batch_list";
import { cancelBatch, isBatchRunning, runBatchList } from "../inputs/run_list";

const defaultLanes = {
  shouldRunAsList,
  runBatchList,
  cancelBatch,
  isBatchRunning,
  generateInCloud,
  cancelCloudRun,
  isCloudRunInFlight,
  cloudStopSource,
  /** Runs a local press through the character flows, which call `render` when they do not take it over. */
  wrapLocalRun: (render: () => Promise<void>): Promise<void> => render(),
};

export type CreateLanes = typeof defaultLanes;

let lanes: CreateLanes = defaultLanes;

export function createLanes(): CreateLanes {
  return lanes;
}

export function setCreateLanes(patch: Partial<CreateLanes>): void {
  lanes = { ...lanes, ...patch };
}

/** For tests: back to the real lanes. */
export function resetCreateLanesForTests(): void {
  lanes = defaultLanes;
}

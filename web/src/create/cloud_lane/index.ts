// The cloud render lane of the Create view.
export { generateInCloud, cancelCloudRun, isCloudRunInFlight } from "./cloud_run";
export { cloudStopSource, type CloudStop, type CloudStopRecord } from "./run_errors";

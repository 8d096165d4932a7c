// The Mac render lanes of the Create view (only on an Apple-silicon Mac).
export { runMacLane, cancelMacLane } from "./mac_lane";
export { macVideoEstimateText } from "./estimate";

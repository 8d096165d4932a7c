// The Create order engine: planning, prices, approval, running, re-pricing,
// stopping and reload recovery, and the Create path's run functions.
export * from "./types";
export * from "./handles";
export * from "./create_path";
export * from "./choices";
export * from "./plan";
export * from "./state";
export { runOrder, pollTimeoutMs, NOT_APPROVED_TEXT, type RunnerDeps } from "./run";

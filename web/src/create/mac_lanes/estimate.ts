// The time estimate the screen shows before a long Mac video run.
import type { CreateState } from "../create_store";

export function macVideoEstimateText(_state: CreateState): string | null {
  return null;
}

// The mode rules: which mode counts, and which chat model fits it.
import { modelIdOfKey, providerOfKey } from "../../providers";
import type { ShellModelRow } from "../ports";
import type { AppMode } from "./nav";

export const CLOUD_PROVIDER_ID = "re-durer";

export function effectiveMode(appMode: unknown, cloudAccess: boolean): AppMode {
  return appMode === "cloud" && cloudAccess ? "cloud" : "local";
}

export function providerOfRow(row: ShellModelRow): string {
  return row.provider || providerOfKey(row.name ?? "");
}

export function fitsMode(row: ShellModelRow, mode: AppMode): boolean {
  if (row.type === "image" || row.type === "video") return false;
  return (providerOfRow(row) === CLOUD_PROVIDER_ID) === (mode === "cloud");
}

export interface ReconcileInput {
  mode: AppMode;
  models: readonly ShellModelRow[];
  activeModel: string | null;
  lastLocalModel: string | null;
  lastCloudModel: string | null;
  pendingCloudModel: string | null;
}

export interface ReconcileResult {
  activeModel: string | null;
  consumedPending: boolean;
}

// The chat model the mode and model list call for. With an empty list the
// active model stays as it is.
export function reconcileActiveModel(input: ReconcileInput): ReconcileResult {
  const { mode, models } = input;
  if (models.length === 0) return { activeModel: input.activeModel, consumedPending: false };
  const listed = (name: string | null) => (name ? models.find((row) => row.name === name) : undefined);
  const fitting = (name: string | null) => {
    const row = listed(name);
    return row && fitsMode(row, mode) ? row : undefined;
  };
  if (fitting(input.pendingCloudModel)) return { activeModel: input.pendingCloudModel, consumedPending: true };
  if (fitting(input.activeModel)) return { activeModel: input.activeModel, consumedPending: false };
  const last = mode === "cloud" ? input.lastCloudModel : input.lastLocalModel;
  if (fitting(last)) return { activeModel: last, consumedPending: false };
  if (mode === "local") {
    const first = models.find((row) => fitsMode(row, "local") && row.installed !== false && row.enabled !== false);
    if (first) return { activeModel: first.name, consumedPending: false };
  }
  return { activeModel: null, consumedPending: false };
}

// A model key without its provider prefix, for notices.
export function bareModelName(key: string): string {
  return modelIdOfKey(key);
}

export function replacedModelNotice(oldKey: string, newKey: string): string {
  return `"${bareModelName(oldKey)}" is gone from the model list, so the chat switched to "${bareModelName(newKey)}".`;
}

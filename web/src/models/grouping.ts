// Model rows grouped for pickers: built-in engine rows first, then one group
// per provider name in order of first appearance.
import { ENGINE_GROUP_NAME, type ModelRecord } from "./types";

export interface ModelGroup {
  name: string;
  models: ModelRecord[];
}

export function isEngineRow(row: Pick<ModelRecord, "provider" | "path" | "providerName">): boolean {
  return row.provider === "openai" && typeof row.path === "string" && row.path.length > 0;
}

export function groupModelsForPicker(rows: readonly ModelRecord[]): ModelGroup[] {
  const engine = rows.filter(isEngineRow);
  const groups = new Map<string, ModelRecord[]>();
  for (const row of rows) {
    if (isEngineRow(row)) continue;
    const name = row.providerName?.trim() || "Other";
    const list = groups.get(name);
    if (list) list.push(row);
    else groups.set(name, [row]);
  }
  const result: ModelGroup[] = [];
  if (engine.length > 0) result.push({ name: ENGINE_GROUP_NAME, models: engine });
  for (const [name, models] of groups) result.push({ name, models });
  return result;
}

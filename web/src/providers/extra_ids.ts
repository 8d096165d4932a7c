// The model ids a user adds by hand to a server's list (setting `extraModelIds`).
import { useSettingsStore } from "../stores/settings_store";

export const MAX_EXTRA_MODEL_IDS = 20;
const MAX_ID_LENGTH = 200;

export function parseExtraModelIds(text: string): string[] {
  const ids: string[] = [];
  for (const piece of String(text ?? "").split(/[\n,]/)) {
    const id = piece.trim();
    if (!id || id.length > MAX_ID_LENGTH || /[\s\u0000-\u001f\u007f]/.test(id) || ids.includes(id)) continue;
    ids.push(id);
    if (ids.length === MAX_EXTRA_MODEL_IDS) break;
  }
  return ids;
}

export function extraModelIdsKey(baseUrl: string): string {
  return String(baseUrl ?? "").trim().replace(/\/+$/, "").toLowerCase();
}

// The extra ids stored for a server (a text or a list in the setting).
export function extraModelIdsFor(baseUrl: string): string[] {
  const stored = (useSettingsStore.getState().settings.extraModelIds ?? {})[extraModelIdsKey(baseUrl)];
  if (typeof stored === "string") return parseExtraModelIds(stored);
  if (Array.isArray(stored)) return parseExtraModelIds(stored.filter((id) => typeof id === "string").join("\n"));
  return [];
}

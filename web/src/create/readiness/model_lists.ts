// The lists beside the models: LoRAs (with the Mac's facts about each file),
// VAEs, and the optional nodes a mode needs (background removal, inpaint,
// pose extraction). Picks of LoRAs that vanished are dropped.
import { useCreateStore, type CreateCaps } from "../create_store";
import { inventoryDeps } from "./inventory_deps";

export interface ModelListsReport {
  loraList: string[];
  loraKeys: Record<string, string>;
  loraAlpha: Record<string, string>;
  vaeList: string[];
}

export const AUTO_VAE = "auto";

/** The capabilities the node catalogue shows. */
export function capsFromNodes(nodes: Record<string, unknown>): CreateCaps {
  const has = (name: string) => Object.prototype.hasOwnProperty.call(nodes, name);
  return {
    rmbg: has("RMBG"),
    "inpaint-nodes": has("VAEEncodeForInpaint") || has("InpaintModelConditioning"),
    dwpose: has("DWPreprocessor"),
  };
}

/** Reads the lists; answers nothing when there is nothing to read (ComfyUI down). */
export async function readModelLists(): Promise<ModelListsReport | null> {
  const deps = inventoryDeps();
  const store = useCreateStore.getState();
  if (deps.isMac()) {
    const { loras } = await deps.macLoras().catch(() => ({ dir: "", loras: [] }));
    const loraKeys: Record<string, string> = {};
    const loraAlpha: Record<string, string> = {};
    for (const file of loras) {
      if (file.keys) loraKeys[file.name] = String(file.keys);
      if (file.alpha) loraAlpha[file.name] = String(file.alpha);
    }
    const names = loras.map((file) => file.name);
    store.keepListedLoras(names);
    store.setLoraListKey(names);
    return { loraList: names, loraKeys, loraAlpha, vaeList: [AUTO_VAE] };
  }
  if (!(await deps.probe().catch(() => false))) return null;
  deps.clearNodeCache();
  const nodes = await deps.nodeInfo().catch(() => null);
  const [loraList, vaes] = await Promise.all([deps.loraNames().catch(() => []), deps.vaeNames().catch(() => [])]);
  store.keepListedLoras(loraList);
  store.setLoraListKey(loraList);
  if (nodes) store.setCaps(capsFromNodes(nodes));
  return { loraList, loraKeys: {}, loraAlpha: {}, vaeList: [AUTO_VAE, ...vaes.filter((name) => name !== AUTO_VAE)] };
}

// What the model inventory reads, in one record so a test can answer each
// list without a ComfyUI. The defaults are the real ComfyUI and Mac clients.
import { callMacCommand } from "../../mac/mac_command";
import { listMacVideoModels } from "../../mac/mac_media";
import { listMlxLoras } from "../../mac/mlx_loras";
import { isMlxImageHost, listMlxImageModels, mlxStatus } from "../../mac/mlx_image";
import {
  checkComfyConnection,
  clearNodeCache,
  getAllNodeInfo,
  getCLIPModels,
  getLoraModels,
  getVAEModels,
  getSamplers,
  getSchedulers,
  getUpscaleModels,
  refreshComfyModels,
} from "../../comfy/catalogue";
import {
  detectVideoBackend,
  getAudioModels,
  getImageModels,
  getInstalledVideoModels,
  getLipsyncModels,
  getMotionModels,
} from "../../comfy/models";
import type { ModelListEntry } from "../create_store";

const rows = (list: Promise<readonly { name: string }[]>) => list.then((items) => items.map((row) => ({ ...row }) as ModelListEntry));

const realDeps = {
  isMac: isMlxImageHost,
  probe: checkComfyConnection,
  refreshComfyModels: () => refreshComfyModels(),
  clearNodeCache,
  nodeInfo: () => getAllNodeInfo(true),
  imageModels: () => rows(getImageModels()),
  videoModels: () => rows(getInstalledVideoModels()),
  samplers: getSamplers,
  schedulers: getSchedulers,
  videoBackend: detectVideoBackend,
  audioModels: () => rows(getAudioModels()),
  lipsyncModels: () => rows(getLipsyncModels()),
  motionModels: () => rows(getMotionModels()),
  upscaleModels: async (): Promise<ModelListEntry[]> => (await getUpscaleModels()).map((name) => ({ name, type: "upscale" })),
  textEncoders: getCLIPModels,
  loraNames: getLoraModels,
  vaeNames: getVAEModels,
  macLoras: listMlxLoras,
  mlxStatus,
  mlxImageModels: listMlxImageModels,
  macVideoModels: listMacVideoModels,
  macMusicStatus: () => callMacCommand("mlx_music_status") as Promise<Record<string, unknown>>,
};

export type InventoryDeps = typeof realDeps;

let current: InventoryDeps = realDeps;

export function inventoryDeps(): InventoryDeps {
  return current;
}

/** For tests: replaces some collaborators (none restores them all). */
export function setInventoryDepsForTests(patch?: Partial<InventoryDeps>): void {
  current = patch ? { ...realDeps, ...patch } : realDeps;
}

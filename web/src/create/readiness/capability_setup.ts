// One-click setups of the optional nodes a mode needs: ComfyUI brought up,
// the node pack installed and ComfyUI restarted until it lists the node.
import { backendCall } from "../../bridge/backend";
import { packLoadFailureText } from "../../comfy/start_texts";
import { restartComfyUI } from "../../comfy/restart";
import { NODES_RESTART_FAILED, installNodePacks } from "../../downloads/node_pack_installs";
import { nodePackCatalogue } from "../../comfy/node_pack_catalogue";
import { abortableWait } from "../../utils/abortable_wait";
import { useCreateStore } from "../create_store";
import { bringComfyUp, ROUND_MS } from "./comfy_up";
import { inventoryDeps } from "./inventory_deps";
import { capsFromNodes } from "./model_lists";
import type { SetupCapability, SetupStatusListener } from "./types";

export const COMEBACK_ROUNDS = 20;
export const INPAINT_MISSING_TEXT =
  "This ComfyUI is missing its core inpaint nodes (VAEEncodeForInpaint). Update ComfyUI to a current version.";
export const RESTARTING_FOR_NODE_TEXT = "Restarting ComfyUI to register the node…";
export const CAPABILITY_CANCELLED_TEXT = "Cancelled. Any node install already running finishes on its own in the background.";

const PACKS = {
  rmbg: {
    pack: "rmbg",
    node: "RMBG",
    text: "Downloading & installing the background removal node. This can take a minute…",
  },
  dwpose: {
    pack: "controlnet-aux",
    node: "DWPreprocessor",
    text: "Downloading & installing the pose extractor (controlnet aux). This can take a minute…",
  },
} as const;

export const comebackText = (seconds: number) => `Waiting for ComfyUI to come back… ${seconds}s`;

async function consoleLines(): Promise<string[]> {
  try {
    const answer = (await backendCall("comfyui_last_output")) as { lines?: unknown } | null;
    return Array.isArray(answer?.lines) ? answer!.lines.map(String) : [];
  } catch {
    return [];
  }
}

async function readNodes(): Promise<Record<string, unknown> | null> {
  const deps = inventoryDeps();
  deps.clearNodeCache();
  return deps.nodeInfo().catch(() => null);
}

async function setupCapability(capability: SetupCapability, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  const deps = inventoryDeps();
  await bringComfyUp({ probe: deps.probe }, onStatus, signal);
  if (capability === "inpaint-nodes") {
    const nodes = (await readNodes()) ?? {};
    const caps = capsFromNodes(nodes);
    useCreateStore.getState().setCaps(caps);
    if (!caps["inpaint-nodes"]) throw new Error(INPAINT_MISSING_TEXT);
    return;
  }
  const { pack, node, text } = PACKS[capability];
  onStatus(text);
  await installNodePacks([pack], { onProgress: onStatus });
  if (signal.aborted) throw new Error(CAPABILITY_CANCELLED_TEXT);
  onStatus(RESTARTING_FOR_NODE_TEXT);
  await restartComfyUI(NODES_RESTART_FAILED);
  for (let round = 1; round <= COMEBACK_ROUNDS; round += 1) {
    await abortableWait(ROUND_MS, signal);
    onStatus(comebackText((round * ROUND_MS) / 1000));
    const nodes = await readNodes();
    if (nodes && Object.prototype.hasOwnProperty.call(nodes, node)) {
      useCreateStore.getState().setCaps(capsFromNodes(nodes));
      return;
    }
  }
  const packName = nodePackCatalogue()[pack]?.name ?? pack;
  throw new Error(packLoadFailureText(packName, node, await consoleLines()));
}

/** Installs what a capability needs; a cancel ends with its own text. */
export async function installCapability(capability: SetupCapability, onStatus: SetupStatusListener, signal: AbortSignal): Promise<void> {
  try {
    await setupCapability(capability, onStatus, signal);
  } catch (error) {
    if (signal.aborted) throw new Error(CAPABILITY_CANCELLED_TEXT);
    throw error;
  }
}

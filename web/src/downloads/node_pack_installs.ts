// Node packs that a model bundle or a workflow needs: which of them ComfyUI
// does not list yet, and installing them one after another by catalogue key,
// optionally restarting ComfyUI so their nodes register.
import { backendCall } from "../bridge/backend";
import { clearNodeCache, getAllNodeInfo } from "../comfy/catalogue";
import { clearCapabilityCache } from "../comfy/models/capabilities";
import { nodePackCatalogue } from "../comfy/node_pack_catalogue";
import { checkInstallAnswer } from "../comfy/node_packs";
import { restartComfyUI } from "../comfy/restart";
import { thrownText } from "../comfy/thrown_text";

export const RESTARTING_FOR_NODES = "Restarting ComfyUI so the new nodes register…";
export const NODES_RESTART_FAILED =
  "ComfyUI is still running after the stop, so it was probably started outside Velto AI. Restart it yourself so the new nodes register.";

export const installingLabel = (name: string) => `Installing ${name}…`;

export interface InstallNodePacksOptions {
  onProgress?: (label: string) => void;
  /** Go on with the next pack after a failure instead of throwing. */
  keepGoing?: boolean;
  /** Restart ComfyUI at the end. */
  restart?: boolean;
}

export interface NodePackInstallFailure {
  key: string;
  name: string;
  error: string;
}

export interface NodePackInstallOutcome {
  installed: string[];
  failed: NodePackInstallFailure[];
}

async function installOne(key: string): Promise<void> {
  const entry = nodePackCatalogue()[key];
  if (!entry) throw new Error(`"${key}" is not a node pack Velto AI knows.`);
  const answer = await backendCall("install_custom_node", {
    repoUrl: entry.repo,
    nodeName: entry.name,
    ...(entry.commit ? { commit: entry.commit } : {}),
  });
  checkInstallAnswer(answer, entry.name);
}

/**
 * Installs the catalogue packs of `keys` in order. Without keepGoing the first
 * failure throws "Failed to install <name>: <reason>"; with it the failures
 * are answered. The node list and capabilities are forgotten either way.
 */
export async function installNodePacks(
  keys: readonly string[],
  options: InstallNodePacksOptions = {},
): Promise<NodePackInstallOutcome> {
  const outcome: NodePackInstallOutcome = { installed: [], failed: [] };
  try {
    for (const key of keys) {
      const name = nodePackCatalogue()[key]?.name ?? key;
      options.onProgress?.(installingLabel(name));
      try {
        await installOne(key);
        outcome.installed.push(key);
      } catch (error) {
        if (!options.keepGoing) throw new Error(`Failed to install ${name}: ${thrownText(error)}`);
        outcome.failed.push({ key, name, error: thrownText(error) });
      }
    }
  } finally {
    clearNodeCache();
    clearCapabilityCache();
  }
  if (options.restart) {
    options.onProgress?.(RESTARTING_FOR_NODES);
    await restartComfyUI(NODES_RESTART_FAILED);
  }
  return outcome;
}

/** The keys whose required node types ComfyUI does not all list; every key when the list cannot be read. */
export async function missingNodePacks(keys: readonly string[]): Promise<string[]> {
  let listed: Record<string, unknown>;
  try {
    listed = await getAllNodeInfo();
  } catch {
    return [...keys];
  }
  const catalogue = nodePackCatalogue();
  return keys.filter((key) => (catalogue[key]?.requiredNodes ?? []).some((node) => !(node in listed)));
}

// The interface side of the node-pack commands: the listing of ComfyUI's
// custom_nodes folder, whether a listed pack can be updated, and the install,
// update and removal of packs. Every change clears the cached node list, so
// the next use of ComfyUI's nodes asks ComfyUI again.
import { backendCall } from "../bridge/backend";
import { clearNodeCache } from "./catalogue";
import { catalogueEntryForRepo } from "./node_pack_catalogue";
import { PACK_HOSTS, validateRepoLink } from "./pack_link";
import { thrownText } from "./thrown_text";

export const PACK_TRUST_WARNING =
  "A node pack is code written by its author. Once installed it runs inside ComfyUI with the same access to this computer as ComfyUI itself, so install only packs you trust.";
export const NODE_PACK_RESTART_ADVICE = "Restart ComfyUI to load the change.";

export type NodePackKind = "git" | "folder" | "file";

export interface NodePack {
  folder: string;
  name: string;
  enabled: boolean;
  inDisabledDir: boolean;
  kind: NodePackKind;
  origin: string | null;
  branch: string | null;
  commit: string | null;
  committedAt: string | null;
  hasRequirements: boolean;
}

export type NodePackList = { available: true; path: string; packs: NodePack[] } | { available: false; reason: string; packs: [] };

export interface NodePackLogPage {
  lines: string[];
  next: number;
}

const text = (value: unknown): string | null => (typeof value === "string" && value ? value : null);

function packOf(entry: Record<string, unknown>): NodePack {
  const kind = entry.kind === "git" || entry.kind === "file" ? entry.kind : "folder";
  return {
    folder: String(entry.folder ?? ""),
    name: String(entry.name ?? entry.folder ?? ""),
    enabled: entry.enabled !== false,
    inDisabledDir: entry.inDisabledDir === true,
    kind,
    origin: text(entry.origin),
    branch: text(entry.branch),
    commit: text(entry.commit),
    committedAt: text(entry.committedAt),
    hasRequirements: entry.hasRequirements === true,
  };
}

/** The packs of ComfyUI's custom_nodes folder; a failed call is an unavailable list with its reason. */
export async function listNodePacks(): Promise<NodePackList> {
  let answer: unknown;
  try {
    answer = await backendCall("list_custom_nodes");
  } catch (error) {
    return { available: false, reason: thrownText(error), packs: [] };
  }
  const record = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  if (record.available !== true) {
    return { available: false, reason: text(record.reason) ?? "The node packs could not be listed.", packs: [] };
  }
  const packs = Array.isArray(record.packs)
    ? record.packs.filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === "object").map(packOf)
    : [];
  return { available: true, path: String(record.path ?? ""), packs };
}

/** The node-pack log from `since` on (without it: no lines, only where the log ends now). */
export async function readNodePackLog(since?: number): Promise<NodePackLogPage> {
  const answer = (await backendCall("custom_node_log", since === undefined ? {} : { since })) as Record<string, unknown> | null;
  const lines = Array.isArray(answer?.lines) ? answer.lines.map((line) => String(line)) : [];
  const next = typeof answer?.next === "number" ? answer.next : since ?? 0;
  return { lines, next };
}

const UPDATE_HOSTS = `${PACK_HOSTS[0]}, ${PACK_HOSTS[1]} and ${PACK_HOSTS[2]}`;

/** Why a listed pack cannot be updated, or null when it can. */
export function packUpdateRefusal(pack: Pick<NodePack, "kind" | "enabled" | "origin">): string | null {
  if (pack.kind === "file") return "A single file has no source Velto AI can update it from.";
  if (pack.kind === "folder") return "This folder is not a git checkout, so Velto AI cannot update it.";
  if (!pack.enabled) return "This pack is disabled.";
  if (!pack.origin) return "This checkout has no origin to update from.";
  if (!validateRepoLink(pack.origin).ok) return `Velto AI updates packs from ${UPDATE_HOSTS} only. Update this one with git yourself.`;
  return null;
}

/** An install answer with a status other than "installed" or "updated" is a failure named after the pack. */
export function checkInstallAnswer(answer: unknown, name: string): void {
  if (!answer || typeof answer !== "object" || !("status" in answer)) return;
  const status = (answer as { status: unknown }).status;
  if (status !== "installed" && status !== "updated") throw new Error(`${name}: backend reported status "${String(status)}"`);
}

async function changingNodes<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    throw error instanceof Error ? error : new Error(thrownText(error));
  } finally {
    clearNodeCache();
  }
}

/** Installs a pack from a pasted link; answers its folder name. */
export async function installPackFromLink(link: string): Promise<string> {
  const checked = validateRepoLink(link);
  if (!checked.ok) throw new Error(checked.reason);
  return changingNodes(async () => {
    const answer = await backendCall("install_custom_node", { repoUrl: checked.url, nodeName: checked.folder, freshOnly: true });
    checkInstallAnswer(answer, checked.folder);
    return checked.folder;
  });
}

/**
 * Pulls the newest version of a pack and installs its requirements. A pack the
 * node-pack catalogue pins goes to its tested commit instead.
 */
export async function updatePack(pack: NodePack): Promise<void> {
  const refusal = packUpdateRefusal(pack);
  if (refusal) throw new Error(refusal);
  const pin = catalogueEntryForRepo(pack.origin as string)?.commit;
  await changingNodes(async () => {
    const answer = await backendCall("install_custom_node", {
      repoUrl: pack.origin as string,
      nodeName: pack.folder,
      ...(pin ? { commit: pin } : {}),
    });
    checkInstallAnswer(answer, pack.name);
  });
}

/** Moves a pack to the trash; answers whether ComfyUI was restarted on the way. */
export async function removePack(pack: Pick<NodePack, "folder" | "inDisabledDir">): Promise<boolean> {
  return changingNodes(async () => {
    const answer = await backendCall("remove_custom_node", { folder: pack.folder, inDisabledDir: pack.inDisabledDir });
    return !!answer && typeof answer === "object" && (answer as { restarted?: unknown }).restarted === true;
  });
}

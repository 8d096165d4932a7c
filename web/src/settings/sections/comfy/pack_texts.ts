// The node-pack section's line for one pack and its result sentences.
import { NODE_PACK_RESTART_ADVICE, type NodePack } from "../../../comfy/node_packs";

/** The pack's marks: "Disabled", then "No git" or "Single file". */
export function packMarks(pack: NodePack): string[] {
  const marks: string[] = [];
  if (!pack.enabled) marks.push("Disabled");
  if (pack.kind === "folder") marks.push("No git");
  if (pack.kind === "file") marks.push("Single file");
  return marks;
}

/** "main · abc1234 · 2025-01-02" for a git checkout; "" otherwise. */
export function packGitFacts(pack: NodePack): string {
  if (pack.kind !== "git") return "";
  const branch = pack.branch ?? (pack.commit ? "pinned" : "");
  return [branch, pack.commit ?? "", (pack.committedAt ?? "").slice(0, 10)].filter(Boolean).join(" · ");
}

export const installedText = (name: string) => `${name} is installed. ${NODE_PACK_RESTART_ADVICE}`;
export const updatedText = (name: string) => `${name} is up to date. ${NODE_PACK_RESTART_ADVICE}`;

export function removedText(name: string, restarted: boolean, wasEnabled: boolean): string {
  if (restarted) return `${name} is in the trash. ComfyUI was restarted on the way.`;
  return wasEnabled ? `${name} is in the trash. ${NODE_PACK_RESTART_ADVICE}` : `${name} is in the trash.`;
}

export const RESTARTED_TEXT = "ComfyUI restarted with the current node packs.";
export const RESTART_FAILED_TEXT =
  "ComfyUI is still running after the stop, so it was probably started outside Velto AI. Restart it yourself to load the change.";

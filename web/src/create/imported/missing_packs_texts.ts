// Texts of the missing-node-packs panel.
export const PACK_TRUST_WARNING =
  "A node pack is code written by its author. Once installed it runs inside ComfyUI with the same access to this computer as ComfyUI itself, so install only packs you trust.";
export const PACKS_INSTALLED_TEXT = "Installed. Restart ComfyUI to load the new nodes, then import the workflow again.";
export const COMFY_RESTARTED_TEXT = "ComfyUI restarted. Import the workflow again.";
export const RESTART_BUTTON = "Restart ComfyUI";
export const OPEN_NODE_PACKS_BUTTON = "Open node packs";
export const PACK_LOG_LINES = 6;

export const installButtonText = (packs: readonly { name: string }[]) =>
  packs.length === 1 ? `Install ${packs[0].name}` : `Install these ${packs.length} packs`;

export const packLine = (name: string, types: readonly string[]) => `${name} for ${types.join(", ")}`;

export function unknownTypesText(types: readonly string[]): string {
  const one = types.length === 1;
  return (
    `Velto AI does not know which pack brings ${one ? "this node" : "these nodes"}: ${types.join(", ")}. ` +
    `Find the pack that provides${one ? " it" : " them"} (the workflow's source usually names it) and paste its Git link under Settings, ComfyUI node packs.`
  );
}

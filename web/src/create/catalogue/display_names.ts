// Display names of GGUF chat model files, with the quantisation tag apart.
export function ggufDisplayName(path: string, inventoryName?: string | null): string {
  if (inventoryName) return inventoryName;
  const base = path.split(/[\\/]/).pop() ?? path;
  return base.replace(/\.gguf$/i, "");
}

const QUANT_TAG = /^(.+?)[@._-]((?:ud-)?(?:iq\d|q\d|f16|f32|bf16)[a-z0-9_]*)$/i;

// "Qwen3-8B-Q4_K_M" → {head "Qwen3-8B", tag "Q4_K_M"}; no tag → the whole name.
export function splitQuantTag(name: string): { head: string; tag: string | null } {
  const m = QUANT_TAG.exec(name);
  return m ? { head: m[1], tag: m[2] } : { head: name, tag: null };
}

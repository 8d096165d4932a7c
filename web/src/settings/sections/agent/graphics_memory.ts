// The graphics memory of this machine in whole GB for the agent sections:
// the larger of the biggest card found and what a running ComfyUI reports,
// none while neither is known. Kept behind this one hook so the shared
// reader can replace it without touching the sections.
import { useEffect, useState } from "react";
import { getGpuMemoryGb } from "../../../backends/ollama/machine";
import { readComfyAddress } from "../../../comfy/address";
import { getSystemVRAM } from "../../../comfy/catalogue";

export async function readGraphicsMemoryGb(): Promise<number | null> {
  const [card, comfy] = await Promise.all([
    getGpuMemoryGb().catch(() => 0),
    readComfyAddress()
      .then(getSystemVRAM)
      .catch(() => null),
  ]);
  const best = Math.max(card || 0, comfy ?? 0);
  return best > 0 ? Math.round(best) : null;
}

export function useGraphicsMemory(): number | null {
  const [gb, setGb] = useState<number | null>(null);
  useEffect(() => {
    let alive = true;
    void readGraphicsMemoryGb().then((value) => alive && setGb(value));
    return () => {
      alive = false;
    };
  }, []);
  return gb;
}

// How much graphics memory this machine has, in whole GB: the larger of the
// biggest detected card and what a running ComfyUI reports. Nothing on a Mac
// (its memory is shared) and while neither figure is known.
import { useEffect, useState } from "react";
import { getGpuMemoryGb } from "../backends/ollama/machine";
import { isMacOS } from "../bridge/shell";
import { getSystemVRAM } from "./catalogue";

export interface GraphicsMemoryProbes {
  cardGb: () => Promise<number | null>;
  comfyGb: () => Promise<number | null>;
}

const realProbes: GraphicsMemoryProbes = {
  cardGb: getGpuMemoryGb,
  comfyGb: getSystemVRAM,
};

/** The larger positive figure, rounded to whole GB; null when neither is positive. */
export async function readGraphicsMemoryGb(probes: GraphicsMemoryProbes = realProbes): Promise<number | null> {
  const figures = await Promise.all([probes.cardGb().catch(() => null), probes.comfyGb().catch(() => null)]);
  const positive = figures.filter((gb): gb is number => typeof gb === "number" && Number.isFinite(gb) && gb > 0);
  if (positive.length === 0) return null;
  return Math.round(Math.max(...positive));
}

export function useGraphicsMemory(probes: GraphicsMemoryProbes = realProbes): number | null {
  const [gb, setGb] = useState<number | null>(null);
  useEffect(() => {
    if (isMacOS()) return;
    let alive = true;
    void readGraphicsMemoryGb(probes).then((value) => {
      if (alive) setGb(value);
    });
    return () => {
      alive = false;
    };
    // The probes are fixed for a view's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return gb;
}

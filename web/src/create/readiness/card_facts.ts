// The machine facts a setup card's words depend on: the graphics card's size
// (the talking-character fit), and on a Mac the size of the image set-up and
// the video set-up plan. Read once per card; failures leave them unknown.
import { useEffect, useState } from "react";
import { getGpuMemoryGb } from "../../backends/ollama/machine";
import { videoStatus } from "../../mac/mac_media";
import { macVideoSetupPlan, starterPick } from "../../mac/mlx_install";
import { listMlxImageModels, mlxStatus } from "../../mac/mlx_image";
import type { BundleKind } from "./types";

export interface CardFacts {
  cardGb: number | null;
  macImageSize?: string;
  macVideoPlanText?: string | null;
}

const ENGINE_BYTES = 3 * 2 ** 30;

/** "about N GB": whole GiB, at least 1. */
export function aboutGb(bytes: number): string {
  return `about ${Math.max(1, Math.round(bytes / 2 ** 30))} GB`;
}

async function macImageSize(): Promise<string | undefined> {
  const [status, catalogue] = await Promise.all([mlxStatus().catch(() => null), listMlxImageModels().catch(() => [])]);
  const pick = starterPick(catalogue.filter((model) => model.family !== "mflux" && model.family !== "enhancer"));
  if (!pick) return undefined;
  return aboutGb(pick.sizeBytes + (status?.installed === true ? 0 : ENGINE_BYTES));
}

async function macVideoPlanText(): Promise<string | null> {
  const plan = await macVideoSetupPlan(await videoStatus().catch(() => null));
  return plan.kind === "installed" ? null : plan.text;
}

export function useCardFacts(kind: BundleKind, isMac: boolean): CardFacts {
  const [facts, setFacts] = useState<CardFacts>({ cardGb: null });
  useEffect(() => {
    let live = true;
    const put = (patch: Partial<CardFacts>) => {
      if (live) setFacts((before) => ({ ...before, ...patch }));
    };
    if (!isMac && kind === "lipsync") void getGpuMemoryGb().then((gb) => put({ cardGb: gb > 0 ? gb : null }));
    if (isMac && kind === "image") void macImageSize().then((size) => put({ macImageSize: size })).catch(() => undefined);
    if (isMac && kind === "video") void macVideoPlanText().then((text) => put({ macVideoPlanText: text })).catch(() => undefined);
    return () => {
      live = false;
    };
  }, [kind, isMac]);
  return facts;
}

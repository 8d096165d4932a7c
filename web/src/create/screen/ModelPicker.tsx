// The local model picker: the lane's model files grouped by tier, named and
// badged, with a fit tag, and a few cloud models as teasers when teasers are on.
import { useEffect, useState } from "react";
import { getGpuMemoryGb } from "../../backends/ollama/machine";
import { cloudModelsFor } from "../../cloud/catalogue/selection";
import { useUiStore } from "../../stores/ui_store";
import { fitLabel } from "../catalogue";
import { useCreateStore, type ModelListEntry } from "../create_store";
import { sortByTier } from "../presentation/model_presentation";
import {
  CLOUD_TEASER_GROUP,
  CLOUD_TEASER_MODELS,
  CLOUD_TEASER_PREFIX,
  TIER_GROUP_LABELS,
  TIER_ORDER,
  localModelFit,
  localModelLabel,
  modelTier,
  modelTypeLabel,
} from "./model_tiers";

type Slot = "image" | "video" | "op";

export function laneSlot(intent: string): { slot: Slot; list: keyof ReturnType<typeof useCreateStore.getState> } {
  switch (intent) {
    case "image":
    case "edit":
      return { slot: "image", list: "imageModelList" };
    case "video":
    case "animate":
    case "extend":
      return { slot: "video", list: "videoModelList" };
    case "music":
      return { slot: "op", list: "audioModelList" };
    case "lipsync":
      return { slot: "op", list: "lipsyncModelList" };
    case "motion":
      return { slot: "op", list: "motionModelList" };
    default:
      return { slot: "op", list: "upscaleModelList" };
  }
}

/** The graphics card's memory in GB once read; null until then or when unknown. */
export function useCardGb(): number | null {
  const [gb, setGb] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    getGpuMemoryGb().then(
      (value) => live && setGb(value > 0 ? value : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return gb;
}

export function optionLabel(entry: ModelListEntry, card: number | null): string {
  const label = `${localModelLabel(entry.name)} · ${modelTypeLabel(entry.type)}`;
  const fit = localModelFit(entry.name, card);
  return fit === "tight" || fit === "big" ? `${label} · ${fitLabel(fit, card)}` : label;
}

export function ModelPicker({ intent, teasers }: { intent: string; teasers: boolean }) {
  const { slot, list } = laneSlot(intent);
  const entries = useCreateStore((s) => s[list] as ModelListEntry[]);
  const value = useCreateStore((s) => (slot === "image" ? s.imageModel : slot === "video" ? s.videoModel : s.localOpModel));
  const card = useCardGb();
  const tiers = TIER_ORDER.map((tier) => ({
    tier,
    members: sortByTier(entries.map((entry) => ({ id: entry.name, entry, tier: modelTier(entry.type ?? "unknown", entry.name) }))).filter(
      (item) => item.tier === tier,
    ),
  })).filter((group) => group.members.length > 0);
  const cloudKind = slot === "image" ? "image" : intent === "music" ? "audio" : "video";
  const cloud = teasers ? cloudModelsFor(cloudKind).slice(0, CLOUD_TEASER_MODELS) : [];

  const pick = (next: string) => {
    if (next.startsWith(CLOUD_TEASER_PREFIX)) {
      useUiStore.getState().setCloudTeaser(intent);
      return;
    }
    const store = useCreateStore.getState();
    if (slot === "image") store.setImageModel(next, entries.find((entry) => entry.name === next)?.type ?? "unknown");
    else if (slot === "video") store.setVideoModel(next);
    else store.setLocalOpModel(next);
  };

  if (entries.length === 0 && cloud.length === 0) return null;
  return (
    <select aria-label="Model" className="kh-control max-w-[16rem]" value={value} onChange={(event) => pick(event.target.value)}>
      {!entries.some((entry) => entry.name === value) && <option value={value}>{value ? localModelLabel(value) : "No model"}</option>}
      {tiers.map((group) => (
        <optgroup key={group.tier} label={TIER_GROUP_LABELS[group.tier]}>
          {group.members.map(({ entry }) => (
            <option key={entry.name} value={entry.name}>
              {optionLabel(entry, card)}
            </option>
          ))}
        </optgroup>
      ))}
      {cloud.length > 0 && (
        <optgroup label={CLOUD_TEASER_GROUP}>
          {cloud.map((model) => (
            <option key={model.id} value={`${CLOUD_TEASER_PREFIX}${model.id}`}>
              {model.label}
            </option>
          ))}
        </optgroup>
      )}
    </select>
  );
}

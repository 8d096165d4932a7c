// Choosing a preset: a cloud preset is confirmed first; a key the switch
// would clear from the slot is parked, or the user confirms losing it; then
// the preset is placed and its card opens.
import { useState } from "react";
import type { ProviderPreset } from "../../providers";
import { applyPreset, occupantLosingKey, parkOccupantKey } from "./slot_actions";
import type { ProviderCards } from "./use_provider_cards";

export type PendingStep = "cloud" | "key";

export interface PresetChoice {
  pending: { preset: ProviderPreset; step: PendingStep } | null;
  choose: (preset: ProviderPreset) => Promise<void>;
  confirm: () => Promise<void>;
  cancel: () => void;
}

export function usePresetChoice(cards: ProviderCards): PresetChoice {
  const [pending, setPending] = useState<PresetChoice["pending"]>(null);

  const place = (preset: ProviderPreset) => {
    setPending(null);
    const card = applyPreset(preset);
    cards.setIdle(card);
    cards.openCard(card);
  };

  const checkKey = async (preset: ProviderPreset) => {
    const occupant = occupantLosingKey(preset);
    if (occupant && !(await parkOccupantKey(occupant))) {
      setPending({ preset, step: "key" });
      return;
    }
    place(preset);
  };

  return {
    pending,
    choose: async (preset) => {
      if (!preset.isLocal) setPending({ preset, step: "cloud" });
      else await checkKey(preset);
    },
    confirm: async () => {
      if (!pending) return;
      if (pending.step === "cloud") {
        setPending(null);
        await checkKey(pending.preset);
      } else {
        place(pending.preset);
      }
    },
    cancel: () => setPending(null),
  };
}

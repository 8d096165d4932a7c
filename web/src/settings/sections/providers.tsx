// The "Providers" section: the fixed providers' cards, the server standing
// by beside the openai slot, the added OpenAI-compatible backends, the
// notices and "Add Provider".
import { FIXED_PROVIDER_IDS, PROVIDER_PRESETS, useProviderStore } from "../../providers";
import { AddProviderMenu, PresetDialogs } from "../providers/AddProviderMenu";
import { standbyServer } from "../providers/card_rules";
import { EntryCard } from "../providers/EntryCard";
import { ProviderCard } from "../providers/ProviderCard";
import { EngineMissingNotice, NoBackendNotice } from "../providers/ProviderNotices";
import { StandbyCard } from "../providers/StandbyCard";
import { usePresetChoice } from "../providers/use_preset_choice";
import { useProviderCards } from "../providers/use_provider_cards";

const BUILTIN_PRESET = PROVIDER_PRESETS.find((preset) => preset.id === "builtin")!;

export function ProvidersSection() {
  const providers = useProviderStore((state) => state.providers);
  const entries = useProviderStore((state) => state.openaiEntries);
  const cards = useProviderCards();
  const choice = usePresetChoice(cards);
  const slot = providers.openai;
  const standby = standbyServer(slot);
  return (
    <div className="space-y-2" data-testid="providers-section">
      <EngineMissingNotice onRestore={() => void choice.choose(BUILTIN_PRESET)} />
      {FIXED_PROVIDER_IDS.map((id) => {
        const config = providers[id];
        if (!config) return null;
        return (
          <div key={id} className="space-y-2">
            <ProviderCard config={config} cards={cards} />
            {id === "openai" && standby && <StandbyCard slot={config} displaced={standby} cards={cards} />}
          </div>
        );
      })}
      {entries.map((entry) => (
        <EntryCard key={entry.entryId} entry={entry} cards={cards} />
      ))}
      <NoBackendNotice />
      <AddProviderMenu onChoose={(preset) => void choice.choose(preset)} />
      <PresetDialogs choice={choice} />
    </div>
  );
}

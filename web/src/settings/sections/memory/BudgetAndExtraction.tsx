// The context line, "Max memories injected" and the extraction switches.
import { useMemoryStore } from "../../../memory/memory_store";
import { SwitchRow } from "../../controls";
import { DraftNumberField } from "../../number_field";
import { useActiveModelFacts, useContextLength } from "./active_model";
import { contextLineText, extractionCostNote, maxMemoriesFromText } from "./memory_rules";

export function BudgetAndExtraction() {
  const settings = useMemoryStore((state) => state.settings);
  const model = useActiveModelFacts();
  const contextLength = useContextLength(model?.key ?? null);
  const update = useMemoryStore.getState().updateMemorySettings;
  const note = extractionCostNote(model);
  return (
    <div className="space-y-2">
      <p className="text-xs opacity-70" data-kh-memory-context>
        {!model ? "No model selected" : contextLength !== null ? contextLineText(contextLength, settings.maxMemoriesOverride) : null}
      </p>
      <div title="How many memories to inject into the prompt. Blank = auto (based on your model's context size).">
        <DraftNumberField
          label="Max memories injected"
          value={settings.maxMemoriesOverride ?? ""}
          min={1}
          max={100}
          step={1}
          placeholder="Auto"
          commit={(text) => update({ maxMemoriesOverride: maxMemoriesFromText(text) })}
        />
      </div>
      <SwitchRow label="Auto-extract memories" on={settings.autoExtractEnabled} change={(on) => update({ autoExtractEnabled: on })} />
      <p className="text-xs opacity-70">(extra inference, on out of the box)</p>
      {settings.autoExtractEnabled && note && <p className="text-xs opacity-70">{note}</p>}
      <SwitchRow label="Also extract outside Agent Mode" on={settings.autoExtractInAllModes} change={(on) => update({ autoExtractInAllModes: on })} />
    </div>
  );
}

// The "Generation" section: sampling values, limits and context compaction.
import { useSettingsStore } from "../../stores/settings_store";
import { NumberSlider, SwitchRow } from "../controls";
import { DraftNumberField } from "../number_field";
import { compactPercent, compactThreshold, thinkBudget, wholeAtLeastZero } from "./field_rules";

export function GenerationSection() {
  const settings = useSettingsStore((state) => state.settings);
  const update = useSettingsStore((state) => state.updateSettings);
  const autoCompact = settings.autoCompact !== false;
  return (
    <>
      <NumberSlider label="Temperature" value={settings.temperature} minimum={0} maximum={2} step={0.1} change={(value) => update({ temperature: value })} />
      <NumberSlider label="Top P" value={settings.topP} minimum={0} maximum={1} step={0.05} change={(value) => update({ topP: value })} />
      <NumberSlider label="Top K" value={settings.topK} minimum={1} maximum={100} step={1} change={(value) => update({ topK: value })} />
      <DraftNumberField label="Max Tokens" value={settings.maxTokens} min={0} step={1} commit={(text) => update({ maxTokens: wholeAtLeastZero(text) })} />
      <p className="text-xs opacity-70">0 = no cap: the model answers until it is done.</p>
      <DraftNumberField label="Think budget" value={settings.thinkingBudget} min={0} step={256} commit={(text) => update({ thinkingBudget: thinkBudget(text) })} />
      <p className="text-xs opacity-70">0 = auto. Only the Velto Engine and Anthropic take a thinking budget; other backends do not support one.</p>
      <DraftNumberField
        label="Context window (Ollama)"
        value={settings.contextWindowOverride}
        min={0}
        step={1}
        commit={(text) => update({ contextWindowOverride: wholeAtLeastZero(text) })}
      />
      <p className="text-xs opacity-70">
        0 = let Ollama decide (defaults to 2048). Set to e.g. 8192 or 16384 if RAG / long chats get clipped. Cloud providers ignore this.
      </p>
      <SwitchRow label="Auto-compact" on={autoCompact} change={(on) => update({ autoCompact: on })} />
      <DraftNumberField
        label="Compact at"
        value={compactPercent(settings.autoCompactThreshold)}
        min={0}
        max={95}
        step={5}
        suffix="%"
        disabled={!autoCompact}
        commit={(text) => update({ autoCompactThreshold: compactThreshold(text) })}
      />
      <p className="text-xs opacity-70">
        When a conversation fills this share of the model's context window, older turns are summarised so the chat can go on. 0 fits the
        point to the model, for models with a window from 32K up; smaller ones are not compacted by themselves. Type /compact in a chat to run
        it by hand.
      </p>
      <DraftNumberField
        label="Attached file limit"
        value={settings.attachmentTokenLimit}
        min={0}
        step={1024}
        suffix="tokens"
        commit={(text) => update({ attachmentTokenLimit: wholeAtLeastZero(text) })}
      />
      <p className="text-xs opacity-70">
        The most tokens of attached files that go into a message. 0 lets the room left in the model's context window decide.
      </p>
    </>
  );
}

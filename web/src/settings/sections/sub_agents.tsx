// The "Sub-agents" section: how far one delegated sub-agent may go.
import { useSettingsStore } from "../../stores/settings_store";
import { CountField } from "./agent/CountField";

export function SubAgentsSection() {
  const settings = useSettingsStore((state) => state.settings);
  const update = useSettingsStore((state) => state.updateSettings);
  return (
    <>
      <CountField
        label="Sub-agent tool calls"
        tooltip="How many tool calls one delegated sub-agent may make."
        placeholder="10"
        value={settings.subAgentMaxToolCalls}
        commit={(value) => update({ subAgentMaxToolCalls: value })}
      />
      <CountField
        label="Sub-agent steps"
        tooltip="How many think-act rounds one delegated sub-agent may run."
        placeholder="5"
        value={settings.subAgentMaxIterations}
        commit={(value) => update({ subAgentMaxIterations: value })}
      />
      <p className="text-xs opacity-70">
        0 = use the defaults (10 calls, 5 steps). A sub-agent runs unattended, so these stay deliberately tight, raise them only for a task you
        know is long.
      </p>
    </>
  );
}

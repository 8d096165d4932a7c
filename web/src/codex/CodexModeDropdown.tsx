// The permission mode of a coding conversation: ask, bypass or plan, each
// with its label and description.
import { CODE_AGENT_MODES, isCodeAgentMode } from "../agent/code_agent_policy";
import { useCodexStore } from "../agent/stores/codex_store";
import type { CodeAgentMode } from "../agent/types";
import { useSettingsStore } from "../stores/settings_store";
import { MODE_DROPDOWN_LABEL } from "./codex_texts";

const ORDER: readonly CodeAgentMode[] = ["ask", "bypass", "plan"];

export function CodexModeDropdown({ conversationId }: { conversationId: string }) {
  const fallback = useSettingsStore((state) => state.settings.codexDefaultMode);
  const mode = useCodexStore((state) => state.parkedModeByConversation[conversationId] ?? state.codexModeFor(conversationId, fallback as CodeAgentMode));
  const running = useCodexStore((state) => state.sendsInFlight[conversationId] === true);
  const choose = (value: string) => {
    // During a run the choice is parked and takes effect with the next turn.
    if (isCodeAgentMode(value)) useCodexStore.getState().chooseCodexMode(conversationId, value, running);
  };
  return (
    <label className="flex items-center gap-1 px-2 py-1 text-xs" title={CODE_AGENT_MODES[mode].description}>
      <span className="sr-only">{MODE_DROPDOWN_LABEL}</span>
      <select aria-label={MODE_DROPDOWN_LABEL} data-testid="codex-mode" value={mode} onChange={(event) => choose(event.target.value)} className="min-w-0 flex-1 bg-transparent">
        {ORDER.map((value) => (
          <option key={value} value={value} title={CODE_AGENT_MODES[value].description}>
            {CODE_AGENT_MODES[value].label} — {CODE_AGENT_MODES[value].description}
          </option>
        ))}
      </select>
    </label>
  );
}

// The "Coding Agent" section: the coding agent's architect split, repo map,
// loop limit and confirmation switches.
import { useSettingsStore } from "../../stores/settings_store";
import { NumberSlider, SwitchRow } from "../controls";
import { CountField } from "./agent/CountField";
import { repoMapLimit } from "./agent/agent_rules";
import { INPUT_CLASS } from "./storage/FolderField";

const NOTE = "text-xs opacity-70";

export function CodingAgentSection() {
  const settings = useSettingsStore((state) => state.settings);
  const update = useSettingsStore((state) => state.updateSettings);
  const split = settings.codexArchitectMode === true;
  const repoMap = settings.codexRepoMapEnabled === true;
  return (
    <>
      <p className={NOTE}>
        v2.5.0 coding-agent capabilities ported from the companion repo. All local-first by default. Cloud usage requires the explicit toggle
        below.
      </p>
      <SwitchRow label="Architect / Editor split" on={split} change={(on) => update({ codexArchitectMode: on })} />
      <label className="block space-y-1">
        <span>Architect model</span>
        <input
          className={INPUT_CLASS}
          aria-label="Architect model"
          placeholder="ollama::qwen-coder:32b"
          disabled={!split}
          value={settings.codexArchitectModel ?? ""}
          onChange={(event) => update({ codexArchitectModel: event.target.value })}
        />
      </label>
      <p className={NOTE}>Empty = use the active coding agent model.</p>
      <SwitchRow
        label="Allow cloud architect models"
        on={settings.codexArchitectAllowCloud === true}
        change={(on) => update({ codexArchitectAllowCloud: on })}
      />
      <p className={NOTE}>Off keeps the architect step fully local. On allows third-party endpoints (Anthropic, OpenAI, OpenRouter).</p>
      <SwitchRow label="Repo-Map injection" on={repoMap} change={(on) => update({ codexRepoMapEnabled: on })} />
      <div className={repoMap ? "" : "pointer-events-none opacity-40"} aria-disabled={!repoMap} inert={!repoMap}>
        <NumberSlider
          label="Repo-Map top-N files"
          value={repoMapLimit(settings.codexRepoMapLimit)}
          minimum={1}
          maximum={200}
          step={1}
          change={(value) => update({ codexRepoMapLimit: repoMapLimit(value) })}
        />
      </div>
      <CountField label="Maximum /loop passes" value={settings.loopMaxPasses} commit={(value) => update({ loopMaxPasses: value })} />
      <p className={NOTE}>0 means unlimited: the loop keeps checking until it reports done or you stop it.</p>
      <SwitchRow
        label="Auto-apply changes staged in Ask mode when the run finishes (no per-file clicking)"
        on={settings.codexAutoApply === true}
        change={(on) => update({ codexAutoApply: on })}
      />
      <SwitchRow label="Code-Review mode (read-only)" on={settings.codexReviewMode === true} change={(on) => update({ codexReviewMode: on })} />
      <SwitchRow
        label="Confirm shell & code commands (prevents prompt-injection from auto-running commands)"
        on={settings.codexConfirmShell === true}
        change={(on) => update({ codexConfirmShell: on })}
      />
      <SwitchRow
        label="Also confirm shell & code when Agent or Coding runs on an Velto Cloud model (off by default, and it asks in Bypass too)"
        on={settings.codexCloudConfirmOptIn === true}
        change={(on) => update({ codexCloudConfirmOptIn: on })}
      />
    </>
  );
}

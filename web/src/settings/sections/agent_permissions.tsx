// The "Agent Permissions" section: what the agent may do per tool category,
// computer control, and the reset buttons.
import { useAgentModeStore } from "../../agent/agent_mode_store";
import { usePermissionStore } from "../../agent/permission_store";
import { ComputerControlBox } from "./agent/ComputerControlBox";
import { PermissionRows } from "./agent/PermissionRows";

export function AgentPermissionsSection() {
  const resetToDefaults = usePermissionStore((state) => state.resetToDefaults);
  const resetTutorial = useAgentModeStore((state) => state.resetTutorial);
  return (
    <>
      <p className="text-xs opacity-70">Control what the Agent can access. Per-category permissions apply to all tools in that category.</p>
      <PermissionRows />
      <ComputerControlBox />
      <div className="flex gap-2">
        <button type="button" className="kh-tonal" onClick={resetToDefaults}>
          Reset to defaults
        </button>
      </div>
      <div className="border-t border-white/10 pt-3">
        <button type="button" className="kh-tonal" onClick={resetTutorial}>
          Reset tutorial
        </button>
      </div>
    </>
  );
}

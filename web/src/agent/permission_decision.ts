// Whether one tool call runs at once, waits for the user, or is blocked.
import { CODEX_CONFIRM_TOOLS, turnPolicy, type TurnPolicySettings } from "./code_agent_policy";
import { STATE_CHANGING_TOOLS, type CodeAgentMode, type PermissionLevel } from "./types";

const SUB_AGENT_TOOLS = new Set(["delegate_task", "check_tasks", "message_agent"]);
const QUIET_READS = new Set(["file_read", "file_list", "file_search"]);

export interface DecisionInput {
  toolName: string;
  /** The level of the tool's category (or what the registry answers for it). */
  level: PermissionLevel;
  override?: PermissionLevel;
  /** The code agent's mode; none outside the code agent. */
  mode?: CodeAgentMode;
  confirmExec: boolean;
  readOnly: boolean;
}

export function decideToolCall(input: DecisionInput): PermissionLevel {
  const { toolName, level, override, mode } = input;
  if ((override ?? level) === "blocked") return "blocked";
  if (input.readOnly && toolName !== "shell_execute" && STATE_CHANGING_TOOLS.has(toolName)) return "blocked";
  if (toolName === "computer_use" || toolName === "computer_task") return "auto";
  if (!mode) {
    if (override) return override;
    if (SUB_AGENT_TOOLS.has(toolName)) return "auto";
    if (QUIET_READS.has(toolName) && level === "confirm") return "auto";
    return level;
  }
  if (SUB_AGENT_TOOLS.has(toolName)) return "auto";
  if (input.confirmExec && CODEX_CONFIRM_TOOLS.has(toolName)) return "confirm";
  return "auto";
}

/** confirmExec and read-only of a run: the code agent's turn policy, or the plain turn's flag. */
export function runFlags(
  mode: CodeAgentMode | undefined,
  settings: TurnPolicySettings,
  providerId: string | undefined,
  readOnlyTurn: boolean,
): { confirmExec: boolean; readOnly: boolean } {
  if (!mode) return { confirmExec: false, readOnly: readOnlyTurn };
  const policy = turnPolicy(mode, settings, providerId, readOnlyTurn);
  return { confirmExec: policy.confirmExec, readOnly: policy.readOnly };
}

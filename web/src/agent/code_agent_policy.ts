// The code agent's three modes: their labels, which tools they confirm, and
// the policy of one turn (confirm commands, stage writes, read-only).
import type { CodeAgentMode } from "./types";

export const CODEX_CONFIRM_TOOLS: ReadonlySet<string> = new Set([
  "shell_execute",
  "code_execute",
  "shell_execute_background",
  "run_tests",
  "git_commit",
  "git_push",
  "gh_pr_create",
  "shell_task_kill",
]);

export const CLOUD_PROVIDER_ID = "re-durer";

export const CODE_AGENT_MODES: Readonly<Record<CodeAgentMode, { label: string; short: string; description: string }>> = {
  ask: { label: "Ask permissions", short: "Ask", description: "Confirm commands, review edits before they land" },
  bypass: { label: "Bypass permissions", short: "Bypass", description: "Run without asking. Commands and edits land as they come" },
  plan: { label: "Plan mode", short: "Plan", description: "Read only. Writes a plan, then waits for approval" },
};

export function isCodeAgentMode(value: unknown): value is CodeAgentMode {
  return value === "ask" || value === "bypass" || value === "plan";
}

/** A stored or chosen mode; an unknown one falls back to the previous mode, else ask. */
export function resolveCodeAgentMode(value: unknown, fallback?: unknown): CodeAgentMode {
  if (isCodeAgentMode(value)) return value;
  return isCodeAgentMode(fallback) ? fallback : "ask";
}

export function codexConfirmEnabled(options: { confirmShell?: boolean; providerId?: string; cloudOptIn?: boolean }): boolean {
  return options.confirmShell === true || (options.providerId === CLOUD_PROVIDER_ID && options.cloudOptIn === true);
}

export interface TurnPolicySettings {
  codexConfirmShell?: boolean;
  codexCloudConfirmOptIn?: boolean;
  codexReviewMode?: boolean;
}

export interface TurnPolicy {
  confirmExec: boolean;
  stageWrites: boolean;
  readOnly: boolean;
  planPrompt: boolean;
}

export function turnPolicy(
  mode: unknown,
  settings: TurnPolicySettings,
  providerId: string | undefined,
  readOnlyTurn = false,
): TurnPolicy {
  const readOnly = settings.codexReviewMode === true || readOnlyTurn;
  const cloudOptIn = settings.codexCloudConfirmOptIn === true;
  switch (resolveCodeAgentMode(mode)) {
    case "bypass":
      return { confirmExec: codexConfirmEnabled({ confirmShell: false, providerId, cloudOptIn }), stageWrites: false, readOnly, planPrompt: false };
    case "plan":
      return {
        confirmExec: codexConfirmEnabled({ confirmShell: settings.codexConfirmShell === true, providerId, cloudOptIn }),
        stageWrites: false,
        readOnly: true,
        planPrompt: true,
      };
    default:
      return { confirmExec: true, stageWrites: !readOnly, readOnly, planPrompt: false };
  }
}

const PREVIEW_KEY_ORDER = [
  "command",
  "stdin",
  "code",
  "script",
  "args",
  "message",
  "title",
  "body",
  "remote",
  "branch",
  "base",
  "runner",
  "shell",
  "cwd",
  "timeout",
  "background",
];

function cut(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}\n… (${text.length - limit} more characters)` : text;
}

function isEmptyValue(value: unknown): boolean {
  if (value === undefined || value === null || value === "") return true;
  if (Array.isArray(value)) return value.length === 0;
  return typeof value === "object" && Object.keys(value as object).length === 0;
}

/** What the user sees of a call when asked to allow it. */
export function renderApprovalPreview(tool: string, args: Record<string, unknown> | null | undefined, limit = 8000): string {
  const values = args && typeof args === "object" ? args : {};
  const keys = Object.keys(values);
  const ordered = [...PREVIEW_KEY_ORDER.filter((key) => keys.includes(key)), ...keys.filter((key) => !PREVIEW_KEY_ORDER.includes(key))];
  const entries: string[] = [];
  for (const key of ordered) {
    const value = values[key];
    if (isEmptyValue(value)) continue;
    const text = cut(typeof value === "string" ? value : JSON.stringify(value), limit);
    entries.push(/[\r\n]/.test(text) ? `${key}:\n${text}` : `${key}: ${text}`);
  }
  if (entries.length > 0) return entries.join("\n\n");
  if (keys.length === 0) return `${tool} (no arguments)`;
  return `${tool}\n${cut(JSON.stringify(values, null, 2), limit)}`;
}

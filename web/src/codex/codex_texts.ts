// The coding agent's own texts: the interface's refusals, the read-only
// notes, the end-of-turn lines and the plan approval.

export const REVIEW_MODE_REFUSAL = (command: string) =>
  `Review Mode is on, so I cannot write files or run commands, and /${command} needs both. Turn Review Mode off in Settings, or use a read-only command such as /review, /plan, /diff or /explain.`;

export const PLAN_MODE_REFUSAL = (command: string) =>
  `Plan mode is read-only, and /${command} needs to write files or run commands. Switch the mode dropdown to "Ask permissions" first, or use a read-only command such as /review, /plan, /diff or /explain.`;

/** Why this turn is read-only, as the model is told when it calls a changing tool. */
export type ReadOnlyReason = { kind: "command"; command: string } | { kind: "plan" } | { kind: "review" };

export function readOnlyRemovedText(reason: ReadOnlyReason): (tools: string) => string {
  const why = reason.kind === "command" ? `a read-only command (/${reason.command})` : reason.kind === "plan" ? "Plan mode" : "Code Review Mode";
  return (tools) =>
    `${tools} is not available on this turn, it runs under ${why}. Do not try to change anything. Finish with the written answer using what you have already read.`;
}

export const CONTINUE_AFTER_RETRY =
  "Continue the task. Do not introduce yourself again. Resume from the last successful step using the appropriate tool call.";

export const serverWaitEvent = (seconds: number) => `The server asked to wait ${seconds} seconds. Waiting, then carrying on.`;

export const TASK_COMPLETED = "Task completed.";

export const OLLAMA_UNREACHABLE_HINT =
  "Hint: the Ollama server is unreachable. Is Ollama running on localhost:11434? Start it (or the Ollama app) and send the message again.";

export const CREDITS_TAIL =
  "The work finished so far stays in this chat. Once you top up, send a new message naming only what is still left.";

export const OUT_OF_CORES_EVENT = "Out of Velta-Cores.";

export const CODING_AGENT_ERROR = "Coding Agent error";

export const PLAN_APPROVED_MESSAGE =
  "The plan above is approved. Execute it now, step by step, exactly as written. Keep the todo list current as you go. If a step turns out to be wrong or impossible, stop at that step and say why instead of improvising a different change. Run the verification commands from the plan at the end and report the result.";

export const RULES_OPEN = "─── Project rules from .khrules ────────────────────────────";
export const RULES_CLOSE = "─── end .khrules ───────────────────────────────────────────";
export const RULES_NOTE = "These are project conventions defined by the user. Follow them\nunless the user explicitly overrides one in this turn.";
export const RULES_LIMIT = 10240;
export const rulesTruncatedLine = (limit: number) => `[truncated to ${limit} bytes — split the file if you need more]`;

export const architectSkipText = (model: string) =>
  `🏛️ Architect skipped: \`${model}\` is a cloud model and "Allow cloud architect" is off. Enable it in Settings → Coding Agent, or pick a local model.`;

export const architectPlanReflection = (model: string, ms: number, plan: string) => `🏛️ **Architect plan** \`${model}\` (${ms} ms)\n\n${plan}`;

export function repoMapReflection(paths: readonly string[], total: number): string {
  return `🗺️ Repo map: top ${paths.length} files (of ${total}), ${paths.slice(0, 5).join(", ")}…`;
}

export const CONFIRM_TEXTS = {
  needsOk: "needs your ok",
  noPreview: "(no command preview)",
  run: "Run",
  no: "No",
  cloud: "cloud model",
  switchOff: "Turn confirmation off in Settings",
};

export const PLAN_BAR_TEXTS = {
  title: "Plan ready for approval",
  approve: "Approve plan",
  dismiss: "Dismiss",
};

export const MODE_DROPDOWN_LABEL = "Permission mode";

export const STAGED_TEXTS = {
  title: (count: number) => `${count} staged ${count === 1 ? "change" : "changes"} waiting for your review`,
  apply: "Apply all",
  discard: "Discard all",
  failed: (paths: readonly string[]) => `Could not write ${paths.join(", ")}. The change stays staged.`,
};

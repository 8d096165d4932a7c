// The plain-text report the screen task gives back to the chat model: a head
// line, the goal, the actions taken and what the model should do next. What
// came from the screen stays inside screen-data blocks.
import type { EndReason } from "./executor_state";
import { screenDataBlock } from "./executor_texts";


export const END_REASON_TEXTS: Record<EndReason, string> = {
  stopped: "The user stopped computer control.",
  no_chat: "The user did not allow computer control in this chat.",
  denied: "The user did not allow Velto AI to control that app.",
  declined: "The user declined an action.",
  blocked: "The next step was off limits.",
  off: "Computer control is turned off.",
  cancelled: "The task was cancelled.",
};

export const FINISHED = "The screen task is finished.";
export const TELL_HOW_FAR = "Tell the user how far it got and ask how to go on.";
export const TOO_MANY_ACTIONS = "The screen task stopped after 25 actions without reaching the goal.";
export const OUT_OF_TIME = "The screen task stopped because it ran out of time.";
export const SAME_ACTION = "The screen task stopped because the same action did not change anything.";
export const KEPT_REPEATING = "The screen task stopped because the screen operator kept repeating the same actions.";
export const MAYBE_REACHED =
  "The goal may already be reached. Tell the user what was done and what you cannot confirm, and ask how to go on.";
export const SCREEN_UNREADABLE = "The screen task stopped because the screen could not be read.";
export const COULD_NOT_START = "The screen task could not start.";
export const NEEDS_ANSWER = "The screen task stopped because the screen operator needs an answer from the user.";

export const noAnswerHead = (label: string) => `The screen task stopped because the model that looks at the screen (${label}) did not answer.`;
export const unusableHead = (label: string) =>
  `The screen task stopped because the model that looks at the screen (${label}) did not name a usable action.`;

export interface ReportStep {
  ok: boolean;
  outcome: string;
}

export interface ReportBase {
  goal: string;
  steps: readonly ReportStep[];
  /** The operator works from the element list alone; its label. */
  blindLabel: string | null;
}

function assemble(base: ReportBase, head: string, extra: readonly string[], finished: boolean): string {
  const blind = base.blindLabel !== null && !finished;
  const lines = [
    blind
      ? `${head} ${base.blindLabel} cannot see images, so the task worked from the list of buttons and fields of the window only. A window that draws its own interface (a canvas, a game, a remote desktop) lists nothing to work with.`
      : head,
    `Goal: ${base.goal}`,
  ];
  if (base.steps.length === 0) lines.push("No action was taken on the screen.");
  else {
    lines.push(`Actions taken (${base.steps.length}):`);
    base.steps.forEach((step, index) => lines.push(`${index + 1}. ${step.outcome}`));
  }
  lines.push(...extra);
  if (blind) lines.push("Tell the user this limit in plain words. Do not ask the user for window ids, coordinates or what the screen shows.");
  return lines.join("\n");
}

export function finishedByOperator(base: ReportBase, summary: string): string {
  return assemble(base, FINISHED, ["Report of the screen operator:", screenDataBlock([summary])], true);
}

export function finishedByCheck(base: ReportBase, summary: string): string {
  const seen = summary || "The screen shows that the goal is reached.";
  return assemble(
    base,
    FINISHED,
    ["The screen operator did not say that it was done. A check of the screen against the goal found it reached:", screenDataBlock([seen])],
    true,
  );
}

export function askReport(base: ReportBase, question: string): string {
  const next =
    base.blindLabel !== null
      ? "Pass the question on only if it is about what the user wants done. Then start a new screen task with the answer in the goal."
      : "Ask the user, then start a new screen task with the answer in the goal.";
  return assemble(base, NEEDS_ANSWER, ["Its question:", screenDataBlock([question]), next], false);
}

/** A report that stopped for one of the task's own reasons (limits, the model, the screen). */
export function stoppedReport(base: ReportBase, head: string, extra: readonly string[] = []): string {
  return assemble(base, head, extra, false);
}

const STOP_BY_USER: ReadonlySet<EndReason> = new Set(["stopped", "cancelled", "off", "no_chat"]);

/** A report of a task ended by the executor's end reason, with the executor's message. */
export function endReasonReport(base: ReportBase, reason: EndReason, message: string): string {
  const ran = base.steps.filter((step) => step.ok).map((step) => step.outcome);
  const what =
    "It did NOT finish and the goal is NOT reached." +
    (ran.length === 0
      ? " It was stopped before the first action: nothing was typed, clicked or changed on the screen."
      : ` Only this ran before it was stopped: ${ran.join(" ")} Nothing after that was done.`);
  const extra: string[] = [];
  const said = message.replace(/^Error: /, "").trim();
  if (said) extra.push(said);
  extra.push(
    STOP_BY_USER.has(reason)
      ? "Do not start it again unless the user asks. Tell the user that it was stopped and what was done so far. Do not say that the goal was reached."
      : "Do not try the same thing again. Tell the user that it did not finish and what was done so far, and ask what they want. Do not say that the goal was reached.",
  );
  return assemble(base, `The screen task stopped. ${END_REASON_TEXTS[reason]} ${what}`, extra, false);
}

export function couldNotStart(base: ReportBase, error: string): string {
  return assemble(base, COULD_NOT_START, [error.replace(/^Error: /, "").trim()], false);
}

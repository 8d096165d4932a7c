// "/loop": the agent works on a task, comes back after an interval to check
// the real state, and goes on until it answers LOOP_DONE, the user stops it,
// or the pass limit of the settings is reached. The loop record lives in the
// run registry's loop store; the pending timer lives here.
import { registerConversationSideState, useChatStore } from "../chat/store";
import { isConversationStopped, useAgentLoopStore, useRunStore } from "../runs/run_store";
import { useSettingsStore } from "../stores/settings_store";
import { slashAgentRunner, type LoopEndReason, type SlashAgentOutcome } from "./agent_runner";
import { useGoalStore } from "./goal";

export const LOOP_DONE = "LOOP_DONE";
export const LOOP_CONTINUE = "LOOP_CONTINUE";
export const DEFAULT_LOOP_INTERVAL_MS = 5_000;
export const MAX_LOOP_INTERVAL_MS = 1_800_000;
const DEFAULT_TASK = "the task the user just described";

const INTERVAL =
  /^(?:(\d+)\s*h(?:\s*(\d+)\s*m(?:in)?)?|(\d+)\s*(?:min|m)|(\d+)\s*(?:sec|s)|(\d+))(?=$|[\s,:-])[\s,:-]*/i;

/** The leading interval of the "/loop" arguments (default 5 s, at most 30 minutes) and the task after it. */
export function parseLoopArgs(args: string): { intervalMs: number; task: string } {
  const text = args.trim();
  const match = INTERVAL.exec(text);
  if (!match) return { intervalMs: DEFAULT_LOOP_INTERVAL_MS, task: text };
  const [, hours, hourMinutes, minutes, seconds, bare] = match;
  let ms = 0;
  if (hours !== undefined) ms = Number(hours) * 3_600_000 + Number(hourMinutes ?? 0) * 60_000;
  else if (minutes !== undefined) ms = Number(minutes) * 60_000;
  else if (seconds !== undefined) ms = Number(seconds) * 1000;
  else ms = Number(bare) * 60_000;
  const intervalMs = ms > 0 ? Math.min(ms, MAX_LOOP_INTERVAL_MS) : DEFAULT_LOOP_INTERVAL_MS;
  return { intervalMs, task: text.slice(match[0].length).trim() };
}

/** "45s" under a minute, "5m" under an hour, else "2h" or "1h 30m". */
export function formatLoopInterval(ms: number): string {
  if (ms < 60_000) return `${Math.max(1, Math.round(ms / 1000))}s`;
  if (ms < 3_600_000) return `${Math.round(ms / 60_000)}m`;
  const hours = Math.floor(ms / 3_600_000);
  const minutes = Math.round((ms - hours * 3_600_000) / 60_000);
  return minutes ? `${hours}h ${minutes}m` : `${hours}h`;
}

export function loopFirstPassText(task: string, intervalMs: number): string {
  return (
    `Work on this: ${task.trim() || DEFAULT_TASK}\n\n` +
    `This runs as a loop: the app brings you back roughly every ${formatLoopInterval(intervalMs)} until the work is done. ` +
    "Each pass, do the next concrete step, then verify it for real (run the tests, the build or the command; reading your own change back is not verification) and fix what fails. " +
    `End your reply with ${LOOP_CONTINUE} on its own line if anything is left, or ${LOOP_DONE} if everything is done and verified. ` +
    `If you are stuck, say so plainly and end with ${LOOP_DONE}.`
  );
}

export function loopPassText(pass: number, task: string): string {
  return (
    `This is pass ${pass} of a loop on this task:\n\n${task.trim() || DEFAULT_TASK}\n\n` +
    "Do not assume the previous pass was right. Check the real state with your tools: " +
    "anything claimed done but not proven is still open; anything not touched yet is open; anything the last pass broke must be fixed. " +
    `End with ${LOOP_CONTINUE} if work remains, or ${LOOP_DONE} with the check that proved it when everything is done and verified. ` +
    `Never write ${LOOP_DONE} on a hunch: an honest ${LOOP_CONTINUE} costs one more pass, a wrong ${LOOP_DONE} ships a broken result.\n\n` +
    "Use your tools to do this for real — do not just describe the steps. Be concise in text; the work happens in tool calls. Reply in the user's language."
  );
}

/** How a pass is shown in the conversation. */
export function loopPassLabel(pass: number, cap: number): string {
  return cap > 0 ? `pass ${pass} of ${cap}` : `pass ${pass}`;
}

/** The loop ends on LOOP_DONE as a word, unless LOOP_CONTINUE is there too. */
export function answerEndsLoop(answer: string): boolean {
  return /\bLOOP_DONE\b/.test(answer) && !answer.includes(LOOP_CONTINUE);
}

const END_REASONS: Record<LoopEndReason, string> = {
  credits: "out of Velta-Cores",
  signed_out: "signed out of Velto Cloud",
  flash_timeout: "flash timeout",
};

export function loopStoppedText(reason: LoopEndReason): string {
  return `The loop stopped because the run was ${END_REASONS[reason]}. Start it again once that is sorted.`;
}

export function loopLimitText(limit: number): string {
  return `Stopped after ${limit} passes, which is the limit set in Settings. What is above is where it got to. Raise the limit or set it to unlimited to keep going.`;
}

function passCap(): number {
  const limit = Number(useSettingsStore.getState().settings.loopMaxPasses);
  return Number.isFinite(limit) && limit > 0 ? Math.floor(limit) : 0;
}

// ---- timers ------------------------------------------------------------------

const timers = new Map<string, ReturnType<typeof setTimeout>>();
const startedAt = new Map<string, number>();

function clearTimer(conversationId: string): void {
  const timer = timers.get(conversationId);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(conversationId);
}

/** Stopping the agent: the pending pass and the loop record go. */
export function stopLoop(conversationId: string): void {
  clearTimer(conversationId);
  startedAt.delete(conversationId);
  useAgentLoopStore.getState().clear(conversationId);
}

function notice(conversationId: string, content: string): void {
  const chat = useChatStore.getState();
  if (!chat.conversations.some((entry) => entry.id === conversationId)) return;
  chat.addMessage(conversationId, {
    id: `loop-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`,
    role: "system",
    notice: "info",
    content,
    timestamp: Date.now(),
  });
}

export type LoopStep = "ended" | "limit" | "stopped" | "scheduled" | "not-looping";

/**
 * Called at the end of each agent turn of a looping conversation. Ends the
 * loop or schedules the next pass.
 */
export function afterLoopPass(conversationId: string, outcome: SlashAgentOutcome): LoopStep {
  const loop = useAgentLoopStore.getState().loops[conversationId];
  if (!loop) return "not-looping";
  if (outcome.endReason) {
    stopLoop(conversationId);
    notice(conversationId, loopStoppedText(outcome.endReason));
    return "ended";
  }
  if (isConversationStopped(conversationId)) return "stopped";
  if (answerEndsLoop(outcome.answer)) {
    stopLoop(conversationId);
    return "ended";
  }
  const cap = passCap();
  if (cap > 0 && loop.pass + 1 > cap) {
    stopLoop(conversationId);
    notice(conversationId, loopLimitText(cap));
    return "limit";
  }
  const nextAt = Date.now() + loop.intervalMs;
  useAgentLoopStore.getState().start({ ...loop, cap, nextAt });
  clearTimer(conversationId);
  timers.set(
    conversationId,
    setTimeout(() => {
      timers.delete(conversationId);
      void firePass(conversationId);
    }, loop.intervalMs),
  );
  return "scheduled";
}

function isRunning(conversationId: string): boolean {
  return useRunStore.getState().generating[conversationId] === true;
}

async function firePass(conversationId: string): Promise<void> {
  const loop = useAgentLoopStore.getState().loops[conversationId];
  if (!loop) return;
  const active = useChatStore.getState().activeConversationId === conversationId;
  if (isConversationStopped(conversationId) || isRunning(conversationId) || !active) {
    stopLoop(conversationId);
    return;
  }
  const runner = slashAgentRunner();
  if (!runner) {
    stopLoop(conversationId);
    return;
  }
  const pass = loop.pass + 1;
  const cap = passCap();
  useAgentLoopStore.getState().start({ ...loop, pass, cap, nextAt: 0 });
  const outcome = await runner(conversationId, loopPassText(pass, loop.task), {
    displayContent: loopPassLabel(pass, cap),
    loop: { pass, intervalMs: loop.intervalMs, task: loop.task, startedAt: startedAt.get(conversationId) ?? Date.now() },
  });
  if (outcome) afterLoopPass(conversationId, outcome);
}

/** Starts pass 1 of "/loop <args>" as an agent turn. */
export async function startLoop(
  conversationId: string,
  args: string,
  typed: string,
  extra: { files?: import("../attachments/chat_files").FileAttachment[] } = {},
): Promise<boolean> {
  const runner = slashAgentRunner();
  if (!runner) return false;
  const { intervalMs, task } = parseLoopArgs(args);
  const loopTask = task || DEFAULT_TASK;
  const now = Date.now();
  clearTimer(conversationId);
  startedAt.set(conversationId, now);
  useAgentLoopStore.getState().start({ conversationId, pass: 1, cap: passCap(), task: loopTask, intervalMs, nextAt: 0 });
  const outcome = await runner(conversationId, loopFirstPassText(loopTask, intervalMs), {
    displayContent: typed,
    files: extra.files,
    createTools: true,
    loop: { pass: 1, intervalMs, task: loopTask, startedAt: now },
  });
  if (outcome) afterLoopPass(conversationId, outcome);
  return true;
}

export function resetLoopsForTests(): void {
  for (const id of [...timers.keys()]) clearTimer(id);
  startedAt.clear();
}

// A chat's loop and standing goal go when the chat is deleted.
registerConversationSideState({
  name: "agent-goal",
  drop: (id) => {
    stopLoop(id);
    useGoalStore.getState().clearGoal(id);
  },
});

// The loop guard of one agent run: it watches the tool batches, the results
// and the narration from step to step and answers "ok", "steer" (a plain
// instruction to send to the model) or "halt" (the reason to end the run).
import { callKey, isReadOnlyTool, isShellTool, shellCommandOf } from "./tool_keys";

export type GuardVerdict = { action: "ok" } | { action: "steer"; message: string } | { action: "halt"; reason: string };

export interface GuardCall {
  name: string;
  args?: unknown;
}

export interface GuardResult {
  name: string;
  args?: unknown;
  failed?: boolean;
  rejected?: boolean;
  error?: string;
}

export interface RecordBatchOptions {
  /** Keys (`callKey`) of read calls whose earlier result decay shortened. */
  trimmedReadKeys?: Iterable<string>;
}

/** The limits of the guard: when it steers and when it halts. */
export const GUARD_LIMITS = {
  sameBatchHalt: 3,
  readWindow: 6,
  readWindowHalt: 3,
  sameReadSteer: 3,
  sameReadHalt: 5,
  sameNarrationHalt: 3,
  narrationMinLength: 12,
  declineSteer: 3,
  declineHalt: 6,
  shellFailureSteer: 3,
  shellFailureHalt: 6,
  failingRoundSteer: 3,
  failingRoundHalt: 6,
  errorExcerpt: 300,
} as const;

const OK: GuardVerdict = { action: "ok" };

interface Streak {
  count: number;
  steered: boolean;
}

function errorSentence(error: string | undefined): string {
  const text = (error ?? "").trim();
  return text ? `The error is still: ${text.slice(0, GUARD_LIMITS.errorExcerpt)}. ` : "";
}

function bump(map: Map<string, Streak>, key: string): Streak {
  const streak = map.get(key) ?? { count: 0, steered: false };
  streak.count += 1;
  map.set(key, streak);
  return streak;
}

export class LoopGuard {
  private lastSignature = "";
  private sameBatchCount = 0;
  private readWindow: string[] = [];
  private readCounts = new Map<string, Streak>();
  private lastNarration = "";
  private narrationCount = 0;
  private failingRounds: Streak = { count: 0, steered: false };
  private shellFailures = new Map<string, Streak>();
  private declines = new Map<string, Streak>();

  recordBatch(calls: readonly GuardCall[], options: RecordBatchOptions = {}): GuardVerdict {
    if (calls.length === 0) return OK;
    const trimmed = new Set(options.trimmedReadKeys ?? []);
    const keys = calls.map((call) => callKey(call.name, call.args));
    const signature = [...keys].sort().join("\n");
    const hasTrimmedRead = calls.some((call, i) => isReadOnlyTool(call.name) && trimmed.has(keys[i]));

    // A read of a result that decay shortened is a fresh look, not a repeat.
    this.sameBatchCount = signature === this.lastSignature && !hasTrimmedRead ? this.sameBatchCount + 1 : 1;
    this.lastSignature = signature;
    if (this.sameBatchCount >= GUARD_LIMITS.sameBatchHalt) {
      return { action: "halt", reason: `same tool sequence repeated ${this.sameBatchCount}× in a row` };
    }

    const readOnly = calls.every((call) => isReadOnlyTool(call.name));
    if (!readOnly) {
      this.readCounts.clear();
      this.readWindow = [];
      return OK;
    }

    if (hasTrimmedRead) {
      // The model lost the full result, so earlier sightings of this batch no longer count.
      this.readWindow = this.readWindow.filter((entry) => entry !== signature);
    } else {
      this.readWindow.push(signature);
      if (this.readWindow.length > GUARD_LIMITS.readWindow) this.readWindow.shift();
      const seen = this.readWindow.filter((entry) => entry === signature).length;
      if (seen >= GUARD_LIMITS.readWindowHalt) {
        return {
          action: "halt",
          reason: `same tool sequence repeated ${seen}× within the last ${GUARD_LIMITS.readWindow} steps with no workspace change`,
        };
      }
    }

    let steer: GuardVerdict | undefined;
    for (let i = 0; i < calls.length; i++) {
      const key = keys[i];
      if (trimmed.has(key)) {
        this.readCounts.set(key, { count: 1, steered: false });
        continue;
      }
      const streak = bump(this.readCounts, key);
      if (streak.count >= GUARD_LIMITS.sameReadHalt) {
        return {
          action: "halt",
          reason: `${calls[i].name} repeated ${streak.count}× with identical arguments and an unchanged workspace`,
        };
      }
      if (streak.count >= GUARD_LIMITS.sameReadSteer && !streak.steered && !steer) {
        streak.steered = true;
        steer = {
          action: "steer",
          message:
            `You have now called ${calls[i].name} ${streak.count} times with exactly the same arguments. ` +
            "Nothing changed in between, so the result is identical to the one you already have. " +
            "Do NOT repeat this call again. Use the result from before, or take a DIFFERENT action that moves the task forward.",
        };
      }
    }
    return steer ?? OK;
  }

  recordResults(results: readonly GuardResult[]): GuardVerdict {
    if (results.length === 0) return OK;
    let declineSteer: string | undefined;
    let shellSteer: string | undefined;

    // Declines, per tool (shell calls per command name).
    for (const result of results) {
      const command = isShellTool(result.name) ? shellCommandOf(result.args) : "";
      const key = command ? `shell:${command}` : `tool:${result.name}`;
      if (!result.rejected) {
        this.declines.delete(key);
        continue;
      }
      const streak = bump(this.declines, key);
      const what = command ? `'${command}' commands` : `'${result.name}' calls`;
      if (streak.count >= GUARD_LIMITS.declineHalt) {
        return { action: "halt", reason: `the user declined ${streak.count} ${what} in a row` };
      }
      if (streak.count >= GUARD_LIMITS.declineSteer && !streak.steered && !declineSteer) {
        streak.steered = true;
        declineSteer =
          `The user has now declined ${streak.count} ${what} in a row. A no is their answer. ` +
          "Do not ask for it again in another spelling. Tell the user what you wanted to do and why, and ask how they want to go on.";
      }
    }

    // Shell failures, per command name; any successful change clears them.
    if (results.some((result) => !result.rejected && !result.failed && !isReadOnlyTool(result.name))) {
      this.shellFailures.clear();
    }
    for (const result of results) {
      if (!isShellTool(result.name) || result.rejected) continue;
      const command = shellCommandOf(result.args);
      if (!result.failed) {
        this.shellFailures.delete(command);
        continue;
      }
      const streak = bump(this.shellFailures, command);
      if (streak.count >= GUARD_LIMITS.shellFailureHalt) {
        return {
          action: "halt",
          reason: `${streak.count} failed '${command}' commands in a row with nothing changing the workspace in between`,
        };
      }
      if (streak.count >= GUARD_LIMITS.shellFailureSteer && !streak.steered && !shellSteer) {
        streak.steered = true;
        shellSteer =
          `You have now tried ${streak.count} variants of the '${command}' command and every attempt failed. ` +
          errorSentence(result.error) +
          "Another spelling of the same command will fail the same way. Write down the exact error for this step and MOVE ON to the next step.";
      }
    }

    const pending = shellSteer ?? declineSteer;
    if (results.some((result) => !result.rejected && !result.failed)) {
      this.failingRounds = { count: 0, steered: false };
      return pending ? { action: "steer", message: pending } : OK;
    }

    const rounds = this.failingRounds;
    rounds.count += 1;
    const allDeclined = results.every((result) => result.rejected);
    const someDeclined = results.some((result) => result.rejected);
    const tools = [...new Set(results.map((result) => result.name))].join(", ");
    if (rounds.count >= GUARD_LIMITS.failingRoundHalt) {
      const verb = allDeclined ? "was declined by the user" : someDeclined ? "failed or was declined by the user" : "failed";
      return {
        action: "halt",
        reason: `${rounds.count} rounds in a row where every tool call ${verb} (${tools}) and nothing changed in between`,
      };
    }
    if (pending) return { action: "steer", message: pending };
    if (allDeclined) return OK;
    if (rounds.count >= GUARD_LIMITS.failingRoundSteer && !rounds.steered) {
      rounds.steered = true;
      const firstError = results.find((result) => result.failed && result.error)?.error;
      return {
        action: "steer",
        message:
          `The last ${rounds.count} rounds all failed (${tools}) and nothing in the workspace changed. ` +
          errorSentence(firstError) +
          "Retrying the same command with a slightly different spelling will not fix it. " +
          "Either solve the cause, or say plainly that this step cannot be done here and move on to the next step.",
      };
    }
    return OK;
  }

  recordNarration(text: string): GuardVerdict {
    const normalized = (text ?? "").replace(/\s+/g, " ").trim().toLowerCase();
    if (normalized.length < GUARD_LIMITS.narrationMinLength) {
      this.lastNarration = "";
      this.narrationCount = 0;
      return OK;
    }
    this.narrationCount = normalized === this.lastNarration ? this.narrationCount + 1 : 1;
    this.lastNarration = normalized;
    if (this.narrationCount >= GUARD_LIMITS.sameNarrationHalt) {
      return { action: "halt", reason: `the model repeated the same message ${this.narrationCount}× without making progress` };
    }
    return OK;
  }
}

export function createLoopGuard(): LoopGuard {
  return new LoopGuard();
}

import { describe, expect, it } from "vitest";
import { callKey, createLoopGuard, shellCommandName, type GuardCall, type GuardResult, type GuardVerdict } from ".";

const read = (path: string): GuardCall => ({ name: "file_read", args: { path } });
const write = (path: string): GuardCall => ({ name: "file_write", args: { path, content: "x" } });
const shell = (command: string, outcome: Partial<GuardResult> = {}): GuardResult => ({
  name: "shell_execute",
  args: { command },
  ...outcome,
});

function batches(steps: GuardCall[][]): GuardVerdict[] {
  const guard = createLoopGuard();
  return steps.map((calls) => guard.recordBatch(calls));
}

function rounds(steps: GuardResult[][]): GuardVerdict[] {
  const guard = createLoopGuard();
  return steps.map((results) => guard.recordResults(results));
}

const actions = (verdicts: GuardVerdict[]) => verdicts.map((verdict) => verdict.action);

describe("loop guard: batches", () => {
  it("halts a single-read batch repeated three times in a row at the third step, for the in-a-row rule", () => {
    const verdicts = batches([[read("a.ts")], [read("a.ts")], [read("a.ts")]]);
    expect(actions(verdicts)).toEqual(["ok", "ok", "halt"]);
    expect(verdicts[2]).toEqual({ action: "halt", reason: "same tool sequence repeated 3× in a row" });
  });

  it("takes the batch as a set: the same calls in another order are the same batch", () => {
    const verdicts = batches([
      [read("a"), read("b")],
      [read("b"), read("a")],
      [read("a"), read("b")],
    ]);
    expect(verdicts[2].action).toBe("halt");
  });

  it("steers the third identical read and halts the fifth when the batches around it differ", () => {
    const verdicts = batches([1, 2, 3, 4, 5].map((n) => [read("same.ts"), read(`other-${n}.ts`)]));
    expect(actions(verdicts)).toEqual(["ok", "ok", "steer", "ok", "halt"]);
    expect(verdicts[2]).toMatchObject({
      action: "steer",
      message: expect.stringMatching(/^You have now called file_read 3 times with exactly the same arguments\. Nothing changed/),
    });
    expect(verdicts[4]).toEqual({
      action: "halt",
      reason: "file_read repeated 5× with identical arguments and an unchanged workspace",
    });
  });

  it("halts the same read-only batch seen three times within the last six read-only steps", () => {
    const verdicts = batches([[read("a")], [read("b")], [read("a")], [read("b")], [read("a")]]);
    expect(actions(verdicts)).toEqual(["ok", "ok", "ok", "ok", "halt"]);
    expect(verdicts[4]).toEqual({
      action: "halt",
      reason: "same tool sequence repeated 3× within the last 6 steps with no workspace change",
    });
  });

  it("forgets read repeats after a step that may change the workspace", () => {
    const verdicts = batches([[read("a")], [read("b")], [read("a")], [write("a")], [read("a")], [read("b")], [read("a")]]);
    expect(actions(verdicts)).toEqual(["ok", "ok", "ok", "ok", "ok", "ok", "ok"]);
  });

  it("does not count a read of a result that decay shortened as a repeat", () => {
    const guard = createLoopGuard();
    const trimmed = { trimmedReadKeys: [callKey("file_read", { path: "big.log" })] };
    expect(guard.recordBatch([read("big.log")]).action).toBe("ok");
    expect(guard.recordBatch([read("big.log")]).action).toBe("ok");
    expect(guard.recordBatch([read("big.log")], trimmed).action).toBe("ok");
    expect(guard.recordBatch([read("big.log")]).action).toBe("ok");
    expect(guard.recordBatch([read("big.log")]).action).toBe("halt");
  });

  it("answers ok to an empty batch", () => {
    expect(batches([[], [], []]).every((verdict) => verdict.action === "ok")).toBe(true);
  });
});

describe("loop guard: results", () => {
  it.each([
    ['"C:\\Program Files\\nodejs\\npm.cmd" install', "npm"],
    ["/usr/bin/NPM install", "npm"],
    ["'git' status", "git"],
    ["  python3 -m pip install x", "python3"],
    ["cargo.exe build", "cargo"],
    ["./gradlew.bat assemble", "gradlew"],
    ["", ""],
  ])("keys the shell command %j by %j", (command, name) => {
    expect(shellCommandName(command)).toBe(name);
  });

  it("steers once at three declines of one shell command, speaking of the command's name, and halts at six", () => {
    const declined = (command: string) => [shell(command, { rejected: true })];
    const verdicts = rounds([
      declined("npm install"),
      declined("npm install"),
      declined("npm install"),
      declined("npm i --force"),
      declined("npm ci"),
      declined("/usr/bin/npm install"),
    ]);
    expect(actions(verdicts)).toEqual(["ok", "ok", "steer", "ok", "ok", "halt"]);
    expect(verdicts[2]).toEqual({
      action: "steer",
      message:
        "The user has now declined 3 'npm' commands in a row. A no is their answer. Do not ask for it again in another spelling. " +
        "Tell the user what you wanted to do and why, and ask how they want to go on.",
    });
    expect(verdicts[5]).toEqual({ action: "halt", reason: "the user declined 6 'npm' commands in a row" });
  });

  it("names declined tools that are not shell calls as calls, and resets a streak on acceptance", () => {
    const declinedWrite: GuardResult = { name: "file_write", args: { path: "a" }, rejected: true };
    const acceptedWrite: GuardResult = { name: "file_write", args: { path: "b" } };
    const verdicts = rounds([[declinedWrite], [declinedWrite], [acceptedWrite], [declinedWrite], [declinedWrite], [declinedWrite]]);
    expect(actions(verdicts)).toEqual(["ok", "ok", "ok", "ok", "ok", "steer"]);
    expect(verdicts[5]).toMatchObject({ message: expect.stringContaining("declined 3 'file_write' calls in a row") });
  });

  it("steers at three failures of one shell command with the error, and a successful write clears the streak", () => {
    const failed = (command: string) => [shell(command, { failed: true, error: "npm ERR! missing script: build" })];
    const verdicts = rounds([failed("npm run build"), failed("npm run  build"), failed("npm run build --x")]);
    expect(verdicts[2]).toEqual({
      action: "steer",
      message:
        "You have now tried 3 variants of the 'npm' command and every attempt failed. The error is still: npm ERR! missing script: build. " +
        "Another spelling of the same command will fail the same way. Write down the exact error for this step and MOVE ON to the next step.",
    });

    const cleared = rounds([
      failed("npm run build"),
      failed("npm run build"),
      [{ name: "file_write", args: { path: "package.json" } }],
      failed("npm run build"),
      failed("npm run build"),
    ]);
    expect(actions(cleared)).toEqual(["ok", "ok", "ok", "ok", "ok"]);
  });

  it("halts six failing shell commands of one name", () => {
    const failed = [shell("make", { failed: true })];
    const verdicts = rounds([failed, failed, failed, failed, failed, failed]);
    expect(verdicts[5]).toEqual({
      action: "halt",
      reason: "6 failed 'make' commands in a row with nothing changing the workspace in between",
    });
  });

  it("steers at three rounds where every call failed and halts at six, naming the verb for mixed rounds", () => {
    const failedRead = (n: number): GuardResult => ({ name: "file_read", args: { path: `x${n}` }, failed: true, error: "ENOENT" });
    const verdicts = rounds([1, 2, 3, 4, 5, 6].map((n) => [failedRead(n)]));
    expect(actions(verdicts)).toEqual(["ok", "ok", "steer", "ok", "ok", "halt"]);
    expect(verdicts[2]).toEqual({
      action: "steer",
      message:
        "The last 3 rounds all failed (file_read) and nothing in the workspace changed. The error is still: ENOENT. " +
        "Retrying the same command with a slightly different spelling will not fix it. " +
        "Either solve the cause, or say plainly that this step cannot be done here and move on to the next step.",
    });
    expect(verdicts[5]).toEqual({
      action: "halt",
      reason: "6 rounds in a row where every tool call failed (file_read) and nothing changed in between",
    });

    const mixed = rounds(
      [1, 2, 3, 4, 5, 6].map((n) => [failedRead(n), { name: n % 2 ? "web_fetch" : "web_search", args: {}, rejected: true }]),
    );
    expect(mixed[5]).toEqual({
      action: "halt",
      reason: "6 rounds in a row where every tool call failed or was declined by the user (file_read, web_search) and nothing changed in between",
    });
  });

  it("resets the failing rounds when any call succeeds", () => {
    const failedRead: GuardResult = { name: "file_read", args: { path: "x" }, failed: true };
    const verdicts = rounds([[failedRead], [failedRead], [{ name: "file_list", args: {} }], [failedRead], [failedRead]]);
    expect(actions(verdicts)).toEqual(["ok", "ok", "ok", "ok", "ok"]);
  });
});

describe("loop guard: narration", () => {
  it("halts the third identical narration, comparing without case and extra blanks; short texts reset", () => {
    const guard = createLoopGuard();
    expect(guard.recordNarration("Let me check the file now.").action).toBe("ok");
    expect(guard.recordNarration("let me  check the FILE now.").action).toBe("ok");
    expect(guard.recordNarration("Let me check the file now.")).toEqual({
      action: "halt",
      reason: "the model repeated the same message 3× without making progress",
    });

    const other = createLoopGuard();
    other.recordNarration("Let me check the file now.");
    other.recordNarration("Let me check the file now.");
    other.recordNarration("ok");
    expect(other.recordNarration("Let me check the file now.").action).toBe("ok");
  });
});

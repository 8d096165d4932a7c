import { afterEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { runSpeechInstall, SPEECH_INSTALL_TOO_LONG_TEXT, type InstallClock } from "./speech_install";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
});

// A clock whose sleeps move time forward at once.
function fakeClock(): InstallClock & { elapsed(): number } {
  let now = 1_000_000;
  const start = now;
  return {
    now: () => now,
    sleep: async (ms) => {
      now += ms;
    },
    elapsed: () => now - start,
  };
}

describe("installing a speech engine", () => {
  it("a status that never leaves running fails after 600 s", async () => {
    shell = installFakeShell({ install_tts: () => ({ status: "installing" }), install_tts_status: () => ({ status: "installing", error: null }) });
    const clock = fakeClock();
    expect(await runSpeechInstall("tts", clock)).toBe(SPEECH_INSTALL_TOO_LONG_TEXT);
    expect(clock.elapsed()).toBeGreaterThan(600_000);
    expect(clock.elapsed()).toBeLessThanOrEqual(602_000);
    expect(shell.calls.filter((call) => call.cmd === "install_tts_status").length).toBe(301);
  });

  it.each([
    [
      "an error status with the installer's words",
      [{ status: "installing" }, { status: "error", error: "faster-whisper installation failed.\n\nNo matching distribution" }],
      "Installing speech to text did not finish.\n\nLast output from the installer:\nfaster-whisper installation failed.\n\nNo matching distribution",
    ],
    ["an error status without words", [{ status: "error", error: null }], "Installing speech to text did not finish."],
    ["failed reads count as no news until it completes", ["throw", "throw", { status: "complete" }], null],
  ])("%s", async (_name, answers, result) => {
    const queue = [...answers];
    shell = installFakeShell({
      install_whisper: () => ({ status: "installing" }),
      install_whisper_status: () => {
        const next = queue.shift();
        if (next === "throw") throw "install_whisper_status: lost";
        return next;
      },
    });
    expect(await runSpeechInstall("stt", fakeClock())).toBe(result);
  });

  it("a start that fails ends with its message and reads no status", async () => {
    shell = installFakeShell({
      install_tts: () => {
        throw "no_python: Python must be installed before Piper TTS.";
      },
    });
    expect(await runSpeechInstall("tts", fakeClock())).toBe("no_python: Python must be installed before Piper TTS.");
    expect(shell.calls.map((call) => call.cmd)).toEqual(["install_tts"]);
  });
});

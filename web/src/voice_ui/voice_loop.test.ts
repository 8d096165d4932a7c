import { describe, expect, it } from "vitest";
import { readVoiceLoopRequirements, readVoiceLoopStatus, setupNeedsText, stateLine } from "./voice_loop";

describe("the voice loop's state", () => {
  it("reads a status and says it in one line", () => {
    const status = readVoiceLoopStatus({ installed: true, state: "ready", running: true, ready: true, port: 5123, error: null, logTail: ["a", 3], memoryBytes: 220200960 });
    expect(status.logTail).toEqual(["a"]);
    expect(stateLine(status)).toBe("Running on port 5123, 210.0 MB in memory");
    expect(stateLine(readVoiceLoopStatus({ state: "bogus" }))).toBe("Stopped");
    expect(readVoiceLoopStatus({ state: "failed", error: { code: "port", message: "No free port." } }).error).toEqual({ code: "port", message: "No free port." });
  });

  it.each([
    ["nothing left to fetch", { downloadBytes: 0, diskBytesNeeded: 0, enoughSpace: true }, null],
    ["room enough", { downloadBytes: 1048576, diskBytesNeeded: 3145728, enoughSpace: true }, "The setup downloads 1.0 MB and needs 3.0 MB of disk space."],
    [
      "too little room",
      { downloadBytes: 1048576, diskBytesNeeded: 3145728, diskBytesFree: 2048, enoughSpace: false },
      "The setup downloads 1.0 MB and needs 3.0 MB of disk space. Only 2.0 KB is free on that disk: free some space first.",
    ],
  ])("setup needs: %s", (_name, answer, text) => expect(setupNeedsText(readVoiceLoopRequirements(answer))).toBe(text));
});

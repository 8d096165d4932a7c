// Restarting ComfyUI: waits while the stopped ComfyUI still answers, gives up
// after five looks with the caller's message.
import { describe, expect, it } from "vitest";
import { restartComfyUI } from "./restart";

function steps(answersRunning: number, stopFails = false) {
  const done: string[] = [];
  let looks = 0;
  return {
    done,
    steps: {
      stop: async () => {
        done.push("stop");
        if (stopFails) throw new Error("not ours");
      },
      running: async () => looks++ < answersRunning,
      start: async () => void done.push("start"),
      wait: async (ms: number) => void done.push(`wait ${ms}`),
    },
  };
}

describe("restartComfyUI", () => {
  it.each([
    ["stops at once", 0, false, ["stop", "start"]],
    ["a failed stop is ignored", 0, true, ["stop", "start"]],
    ["still up for five looks", 5, false, ["stop", ...Array(5).fill("wait 2000"), "start"]],
  ])("%s", async (_name, running, stopFails, order) => {
    const run = steps(running, stopFails);
    await restartComfyUI("still running", run.steps);
    expect(run.done).toEqual(order);
  });

  it("fails with the message when ComfyUI keeps answering", async () => {
    const run = steps(6);
    await expect(restartComfyUI("Close it yourself.", run.steps)).rejects.toThrow("Close it yourself.");
    expect(run.done).not.toContain("start");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { startStandin, type Standin } from "./standin";

describe("startStandin", () => {
  let standin: Standin | undefined;
  afterEach(async () => {
    await standin?.stop();
    standin = undefined;
  });

  it("answers the stand-in's port once it listens and stops it", async () => {
    standin = await startStandin("openai/server.py");
    const answer = await fetch(`${standin.url}/echo`);
    expect(answer.status).toBe(200);
    await standin.stop();
    expect(standin.child.exitCode !== null || standin.child.signalCode !== null).toBe(true);
  });

  it("names the script when it exits before listening", async () => {
    await expect(startStandin("openai/server.py", { args: ["--no-such-option"] })).rejects.toThrow(/openai\/server.py exited early/);
  });
});

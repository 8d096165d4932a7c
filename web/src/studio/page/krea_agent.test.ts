import { beforeEach, describe, expect, it } from "vitest";
import { AGENT_STORAGE, KreaAgent, assetLink, readThread, workingText } from "./krea_agent";
import type { Relay } from "./relay";

type Call = { path: string; body: unknown };

/** A relay that answers each path from a script and records the calls. */
function fakeRelay(answer: (path: string, body: unknown, calls: Call[]) => Record<string, unknown>) {
  const calls: Call[] = [];
  const relay = {
    call: async (_service: string, path: string, body?: unknown) => {
      calls.push({ path, body });
      return answer(path, body, calls);
    },
  } as unknown as Relay;
  return { relay, calls };
}

const picture = (name: string, size = 10) => new File(["x".repeat(size)], name, { type: "image/png" });
const noSleep = async () => {};

beforeEach(() => localStorage.clear());

describe("Krea agent", () => {
  it.each([
    ["", [], true, "Tell the agent what to make first."],
    ["a cat", [], false, "Add your Krea key below first."],
    ["a cat", [{ name: "big.png", size: 8 * 1024 * 1024 + 1, type: "image/png" }], true, "big.png is over 8 MB."],
    ["", [{ name: "ok.png", size: 5, type: "image/png" }], true, null],
  ])("checks %j with %j pictures", (prompt, pictures, key, expected) => {
    const agent = new KreaAgent({ relay: fakeRelay(() => ({})).relay, hasKey: () => key, storage: localStorage });
    expect(agent.problem(prompt, pictures)).toBe(expected);
  });

  it("uploads the pictures, sends, waits, and keeps the text with the media that came back", async () => {
    let waits = 0;
    let jobLooks = 0;
    const { relay, calls } = fakeRelay((path) => {
      if (path === "/assets") return calls.filter((c) => c.path === "/assets").length === 1 ? { url: "https://cdn.example/a.png" } : { asset: { id: 42 } };
      if (path === "/agent/send-message") return { sessionId: "s1", runId: "r1" };
      if (path === "/agent/wait-for-session") return ++waits < 2 ? { status: "running" } : { status: "completed", text: "Here you go.", media: [{ jobId: "j1", mimeType: "image/png" }, { url: "https://cdn.example/v.mp4", mimeType: "video/mp4" }, { url: "javascript:alert(1)" }, { jobId: "bad" }] };
      if (path === "/jobs/j1") return ++jobLooks < 2 ? { status: "processing" } : { status: "completed", result: { urls: ["https://cdn.example/j1.png"] } };
      if (path === "/jobs/bad") throw new Error("gone");
      return {};
    });
    const agent = new KreaAgent({ relay, hasKey: () => true, storage: localStorage, sleep: noSleep });
    const statuses: string[] = [];
    await agent.send("A red kite over hills", "high", [picture("one.png"), picture("two.png")], (t) => statuses.push(t));
    const send = calls.find((c) => c.path === "/agent/send-message")!.body as Record<string, unknown>;
    expect(send).toEqual({
      prompt: "A red kite over hills",
      effort: "high",
      name: "A red kite over hills",
      attachments: [
        { url: "https://cdn.example/a.png", name: "one.png", contentType: "image/png" },
        { url: "file:42", name: "two.png", contentType: "image/png" },
      ],
    });
    expect(calls.filter((c) => c.path === "/agent/wait-for-session")[0].body).toEqual({ sessionId: "s1", runId: "r1", timeoutSeconds: 50 });
    expect(statuses).toEqual(["The agent is working.", "The agent is working..", "Fetching results..."]);
    expect(agent.thread.msgs).toEqual([
      { role: "user", text: "A red kite over hills\n(2 pictures attached)" },
      {
        role: "agent",
        text: "Here you go.",
        media: [
          { kind: "image", url: "https://cdn.example/j1.png", name: undefined },
          { kind: "video", url: "https://cdn.example/v.mp4", name: undefined },
        ],
      },
    ]);
    expect(readThread(localStorage.getItem(AGENT_STORAGE)).sessionId).toBe("s1");

    // The next message continues the session instead of naming a new one.
    await agent.send("Make it blue", "default", [], () => {});
    const next = calls.filter((c) => c.path === "/agent/send-message")[1].body as Record<string, unknown>;
    expect(next).toMatchObject({ prompt: "Make it blue", sessionId: "s1" });
    expect(next).not.toHaveProperty("name");
  });

  it("after twelve waits points to the session in Krea; a failed run shows its error", async () => {
    const slow = fakeRelay((path) => (path === "/agent/send-message" ? { sessionId: "s9", runId: "r", sessionUrl: "https://krea.example/s9" } : { status: "running" }));
    const agent = new KreaAgent({ relay: slow.relay, hasKey: () => true, storage: localStorage, sleep: noSleep });
    await agent.send("a", "default", [], () => {});
    expect(slow.calls.filter((c) => c.path === "/agent/wait-for-session")).toHaveLength(12);
    expect(agent.thread.msgs.at(-1)).toEqual({ role: "agent", text: "Still working. Open the session in Krea to follow along: ", link: "https://krea.example/s9" });

    const failing = fakeRelay((path) => (path === "/agent/send-message" ? { sessionId: "s2" } : { status: "failed" }));
    const other = new KreaAgent({ relay: failing.relay, hasKey: () => true, storage: localStorage, sleep: noSleep });
    other.reset();
    await other.send("b", "fast", [], () => {});
    expect(other.thread.msgs.map((m) => m.text)).toEqual(["Started a fresh session.", "b", "The agent could not finish that."]);
  });

  it("refuses an upload without a link, and keeps only the last 30 messages", async () => {
    const { relay } = fakeRelay((path) => (path === "/assets" ? { asset: {} } : {}));
    const agent = new KreaAgent({ relay, hasKey: () => true, storage: localStorage, sleep: noSleep });
    await expect(agent.send("x", "default", [picture("p.webp")], () => {})).rejects.toThrow("Krea did not return a link for p.webp.");
    localStorage.setItem(AGENT_STORAGE, JSON.stringify({ sessionId: "s", msgs: Array.from({ length: 40 }, (_, i) => ({ role: "user", text: `m${i}` })) }));
    expect(readThread(localStorage.getItem(AGENT_STORAGE)).msgs[0].text).toBe("m10");
    expect(readThread("not json")).toEqual({ msgs: [] });
    expect(assetLink({ uri: "krea://u" })).toBe("krea://u");
    expect(workingText(2)).toBe("The agent is working...");
  });
});

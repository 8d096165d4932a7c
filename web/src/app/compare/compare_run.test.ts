import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { clearProviderClientCache, resetClientHooks, setClientHooks } from "../../chat/clients";
import { resetLaneForTests } from "../../chat/lane";
import { useProviderStore } from "../../providers";
import { resetProviderStoreForTests } from "../../providers/provider_store";
import { sse, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { useCompareStore } from "../stores/compare_store";
import { sendCompare, stopCompare } from "./compare_run";

const ROUTE = "/v1/chat/completions";
const piece = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const answer = (pieces: string[], extra: Record<string, unknown> = {}) => ({
  [ROUTE]: { steps: [{ pieces: [...pieces.map(piece), "data: [DONE]\n\n"], type: "text/event-stream", ...extra }] },
});

const CASES = {
  tools: answer(["<think>weighing</think>", "Hello", ' <tool_call>{"name":"x","arguments":{}}</tool_call>', " there"]),
  plain: answer(["One", " two"]),
  stalls: { [ROUTE]: { steps: [{ pieces: [piece("Slow")], type: "text/event-stream", then: "stall" }] } },
  never: answer(["unused"]),
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

function entry(caseName: string, isLocal: boolean): string {
  const id = useProviderStore.getState().addOpenAIEntry({ name: caseName, baseUrl: server.base(caseName, "/v1"), isLocal });
  return `openai:${id}::m-${caseName}`;
}

beforeEach(() => {
  resetProviderStoreForTests();
  resetLaneForTests();
  clearProviderClientCache();
  setClientHooks({ ensureEngineModel: async () => {} });
  useCompareStore.getState().reset();
  useCompareStore.setState({ modelA: null, modelB: null });
});

const chatRequests = async (caseName: string) => (await server.requests(caseName)).filter((request) => request.route === ROUTE && request.event === "request");
afterEach(() => {
  resetClientHooks();
  resetBridgeForTests();
});

describe("compare run", () => {
  it("streams both cloud-lane models at once and keeps only the prose", async () => {
    const store = useCompareStore.getState();
    store.setModelA(entry("tools", false));
    store.setModelB(entry("plain", false));
    await sendCompare("  hi both  ");
    const state = useCompareStore.getState();
    expect(state.messagesA.map((message) => [message.role, message.content])).toEqual([
      ["user", "hi both"],
      ["assistant", "Hello  there"],
    ]);
    expect(state.messagesB.at(-1)?.content).toBe("One two");
    expect(state.statsB).toMatchObject({ tokens: 2 });
    expect(state.statsB!.tokensPerSec).toBeGreaterThan(0);
    expect(state.isStreamingA || state.isStreamingB).toBe(false);
    const [request] = await chatRequests("plain");
    const body = request.body as { messages: { role: string; content: string }[] };
    expect(body.messages[0].role).toBe("system");
    expect(body.messages.at(-1)).toMatchObject({ role: "user", content: "hi both" });
  });

  it("runs two local models one after the other, and stopping during A never starts B", async () => {
    const store = useCompareStore.getState();
    store.setModelA(entry("stalls", true));
    store.setModelB(entry("never", true));
    const run = sendCompare("go");
    await vi.waitFor(() => expect(useCompareStore.getState().messagesA.at(-1)?.content).toBe("Slow"), { timeout: 5000 });
    expect(await chatRequests("never")).toEqual([]);
    stopCompare();
    expect(useCompareStore.getState().isStreamingA || useCompareStore.getState().isStreamingB).toBe(false);
    await run;
    expect(await chatRequests("never")).toEqual([]);
    expect(useCompareStore.getState().isStreamingB).toBe(false);
  });

  it("does nothing without both models or without text", async () => {
    useCompareStore.getState().setModelA(entry("plain", false));
    await sendCompare("hello");
    useCompareStore.getState().setModelB(entry("plain", false));
    await sendCompare("   ");
    expect(useCompareStore.getState().messagesA).toEqual([]);
  });
});

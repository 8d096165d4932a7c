// The send pipeline against the OpenAI-compatible stand-in: real HTTP, the
// real chat clients, the real conversation store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { useHintStore } from "../../hints";
import { useModelStore } from "../../models";
import { stampLocalRunsSwitched } from "../../models/switch_stamp";
import { useProviderStore } from "../../providers";
import { isConversationStopped, useRunStore } from "../../runs/run_store";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory } from "../clients";
import { useChatStore, type Message } from "../store";
import { EMPTY_ANSWER_TEXTS, editAndResend, regenerateMessage, resetTurnsForTests, sendMessage, stopGeneration } from ".";

const ROUTE = "/v1/chat/completions";
const delta = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const finish = (reason: string) => sse({ choices: [{ index: 0, delta: {}, finish_reason: reason }] });
const stream = (...pieces: string[]) => ({ pieces: [...pieces, "data: [DONE]\n\n"], type: "text/event-stream" });

const overflowRefusal = { status: 400, json: { error: { message: "request (6000 tokens) exceeds the available context size (4096 tokens)" } } };

const CASES = {
  think: { [ROUTE]: { steps: [stream(delta("<thi"), delta("nk>pl"), delta("an</th"), delta("ink>Hel"), delta("lo"), finish("stop"))] } },
  length: { [ROUTE]: { steps: [stream(finish("length"))] } },
  switch: { [ROUTE]: { steps: [{ pieces: [": waiting\n\n"], gap_ms: 400, type: "text/event-stream", then: "drop" }] } },
  echo: { [ROUTE]: { steps: [stream(delta("Done."), finish("stop"))] } },
  overflow: {
    [ROUTE]: {
      // The client's own resend without optional fields meets the same refusal.
      steps: [overflowRefusal, overflowRefusal, stream(delta("Fits now."), finish("stop"))],
    },
  },
  failing: { [ROUTE]: { steps: [{ status: 500, json: { error: { message: "the backend fell over" } } }] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  setClientHooks({ ensureEngineModel: async () => {} });
  setProviderDirectory(standinProviderDirectory(server));
  useChatStore.setState({ conversations: [], activeConversationId: null });
});

afterEach(() => {
  setProviderDirectory(null);
  resetClientHooks();
  resetSendLadderMemory();
  resetBridgeForTests();
  resetTurnsForTests();
  vi.restoreAllMocks();
});

function pick(caseName: string): string {
  const model = `openai:${caseName}::m`;
  useModelStore.setState({ activeModel: model, models: [] });
  return model;
}

function conversation() {
  const state = useChatStore.getState();
  return state.conversations.find((entry) => entry.id === state.activeConversationId)!;
}

const lastAssistant = () => conversation().messages.filter((message) => message.role === "assistant").at(-1)!;

async function bodies(caseName: string) {
  return (await server.requests(caseName))
    .filter((request) => request.event === "request" && request.route === ROUTE)
    .map((request) => request.body as { messages: { role: string; content: string }[]; stream?: boolean });
}

describe("plain turns", () => {
  it("keeps a think block out of the answer even with its tags split across pieces", async () => {
    pick("think");
    await sendMessage({ text: "Say hello" });
    expect(lastAssistant()).toMatchObject({ content: "Hello", finishReason: "stop" });
    expect(lastAssistant().thinking ?? "").toBe("");
  });

  it("shows the token-limit text for a length cut with nothing visible", async () => {
    pick("length");
    await sendMessage({ text: "Write a lot" });
    expect(lastAssistant()).toMatchObject({ content: EMPTY_ANSWER_TEXTS.length, finishReason: "length" });
  });

  it("reports a disconnect right after a model switch as the switch", async () => {
    const model = pick("switch");
    const base = server.base("switch", "/v1");
    useProviderStore.setState({ openaiEntries: [{ entryId: "switch", enabled: true, baseUrl: base }] } as never);
    const sent = sendMessage({ text: "Hi" });
    await vi.waitFor(() => expect(Object.keys(useRunStore.getState().runs)).toHaveLength(1), { timeout: 5000 });
    stampLocalRunsSwitched();
    await sent;
    expect(lastAssistant()).toMatchObject({ content: EMPTY_ANSWER_TEXTS.modelSwitch, finishReason: "model_switch", modelId: model });
  });

  it("sends once when the same conversation sends twice at once", async () => {
    pick("echo");
    await sendMessage({ text: "first" });
    const before = (await bodies("echo")).length;
    await Promise.all([sendMessage({ text: "again" }), sendMessage({ text: "again" })]);
    expect((await bodies("echo")).length - before).toBe(1);
  });

  it("retries a context overflow once with a history trimmed to the budget the error allows", async () => {
    pick("overflow");
    const id = useChatStore.getState().createConversation("openai:overflow::m", "", "kh");
    useChatStore.getState().setActiveConversation(id);
    const long = "lorem ipsum dolor sit amet ".repeat(120);
    for (let n = 0; n < 30; n += 1) {
      useChatStore.getState().addMessage(id, { id: `m${n}`, role: n % 2 ? "assistant" : "user", content: `${n} ${long}`, timestamp: n } as Message);
    }
    await sendMessage({ text: "and now?" });
    const sent = await bodies("overflow");
    expect(sent).toHaveLength(3);
    expect(sent[2].messages.length).toBeLessThan(sent[0].messages.length);
    expect(sent[2].messages[0].role).toBe("system");
    expect(sent[2].messages.at(-1)?.content).toContain("and now?");
    expect(lastAssistant().content).toBe("Fits now.");
  });

  it("writes a failure into the answer as a sentence", async () => {
    pick("failing");
    await sendMessage({ text: "Hi" });
    expect(lastAssistant().content).toMatch(/^Error: .*the backend fell over/);
  });

  it("cuts a too-long attached file and names its share and the reason", async () => {
    pick("echo");
    const text = "word ".repeat(20_000);
    const file = { name: "big.txt", size: text.length, kind: "Text", sha256: "00", summary: `The whole text of the file:\n${text}`, textChars: text.length };
    await sendMessage({ text: "Summarise", files: [file] });
    expect(conversation().messages.some((message) => message.notice === "info")).toBe(false);
    const hint = useHintStore.getState().notices.find((notice) => notice.id === "file-cut");
    expect(hint?.text).toMatch(/^Only part of the attached text reached the model\. "big\.txt": [\d,]+ of 100,000 characters, because /);
    const user = conversation().messages.find((message) => message.role === "user")!;
    expect(user.files?.[0].includedChars).toBeLessThan(text.length);
    expect(user.displayContent).toBe("Summarise");
  });
});

describe("regenerate and edit", () => {
  function seeded(caseName: string) {
    pick(caseName);
    const id = useChatStore.getState().createConversation(`openai:${caseName}::m`, "", "kh");
    useChatStore.getState().setActiveConversation(id);
    const chat = useChatStore.getState();
    chat.addMessage(id, { id: "u1", role: "user", content: "Check the build every 5 minutes and report", displayContent: "/loop 5m check the build", timestamp: 1 });
    chat.addMessage(id, { id: "a1", role: "assistant", content: "Old answer", timestamp: 2 });
    return id;
  }

  it("resends a slash command as typed and keeps the old answer as a version", async () => {
    const id = seeded("echo");
    const before = (await bodies("echo")).length;
    expect(await regenerateMessage(id, "a1")).toBe(true);
    const sent = (await bodies("echo")).slice(before);
    expect(sent).toHaveLength(1);
    expect(sent[0].messages.at(-1)?.content).toBe("/loop 5m check the build");
    expect(lastAssistant().content).toBe("Done.");
    expect(Object.values(conversation().forks ?? {})[0].versions).toHaveLength(2);
  });

  it("refuses while a turn of the conversation is in flight and edits only user messages", async () => {
    const id = seeded("switch");
    const running = sendMessage({ text: "busy" });
    await vi.waitFor(() => expect(Object.keys(useRunStore.getState().runs)).toHaveLength(1), { timeout: 5000 });
    expect(await regenerateMessage(id, "a1")).toBe(false);
    useRunStore.getState().abortConversation(id);
    await running;
    expect(await editAndResend(id, "a1", "nope")).toBe(false);
  });

  it("Stop marks the conversation stopped until its next send", async () => {
    const id = seeded("switch");
    const running = sendMessage({ text: "busy" });
    await vi.waitFor(() => expect(Object.keys(useRunStore.getState().runs)).toHaveLength(1), { timeout: 5000 });
    stopGeneration();
    await running;
    expect(isConversationStopped(id)).toBe(true);
    pick("echo");
    await sendMessage({ text: "again" });
    expect(isConversationStopped(id)).toBe(false);
    expect(lastAssistant().content).toBe("Done.");
  });
});

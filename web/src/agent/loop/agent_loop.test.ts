// The agent loop against the OpenAI-compatible stand-in (real HTTP, real
// chat clients, real conversation store) with stub tool executors.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory } from "../../chat/clients";
import { hasNoNativeTools, markNoNativeTools, resetNoThinkingMarks } from "../../chat/capabilities";
import { useChatStore } from "../../chat/store";
import { useModelStore } from "../../models";
import { useSettingsStore } from "../../stores/settings_store";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { headApproval, resetApprovals, subscribeApprovals } from "../approval_queue";
import { usePermissionStore } from "../permission_store";
import { provideBuiltinExecutor, resetToolRegistryForTests } from "../tool_layer";
import { answerApproval } from "./use_agent";
import { isAgentRunningFor, runAgentTurn, runExchangeMessages, setAgentRetryDelayForTests, stopAgentRun } from "./run_agent";
import { DECLINED_TEXT, STOPPED_TEXT } from "./texts";

const ROUTE = "/v1/chat/completions";
const delta = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const call = (name: string, args: unknown, id = "c1") =>
  sse({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] } }] });
const finish = (reason: string) => sse({ choices: [{ index: 0, delta: {}, finish_reason: reason }] });
const stream = (...pieces: string[]) => ({ pieces: [...pieces, "data: [DONE]\n\n"], type: "text/event-stream" });
const readCall = stream(call("file_read", { path: "a.txt" }), finish("tool_calls"));

const CASES = {
  native: { [ROUTE]: { steps: [readCall, stream(delta("The file says hello."), finish("stop"))] } },
  twice: { [ROUTE]: { steps: [readCall, stream(delta("Read it."), finish("stop")), stream(delta("Still hello."), finish("stop"))] } },
  approve_yes: { [ROUTE]: { steps: [stream(call("shell_execute", { command: "printf hi > notes.txt" }), finish("tool_calls")), stream(delta("Done."), finish("stop"))] } },
  approve_no: { [ROUTE]: { steps: [stream(call("shell_execute", { command: "printf hi > notes.txt" }), finish("tool_calls")), stream(delta("Done."), finish("stop"))] } },
  prose: { [ROUTE]: { steps: [stream(delta('I will read it. {"name": "file_read", "arguments": {"path": "a.txt"}}'), finish("stop")), stream(delta("Read."), finish("stop"))] } },
  hermes: {
    [ROUTE]: {
      steps: [
        stream(delta("Let me look. <tool_"), delta('call>{"name": "file_read", "arguments": {"path": "a.txt"}}</tool'), delta("_call>"), finish("stop")),
        stream(delta("It says hello."), finish("stop")),
      ],
    },
  },
  always: { [ROUTE]: { steps: [1, 2, 3, 4].map((n) => stream(call("file_read", { path: `f${n}.txt` }), finish("tool_calls"))) } },
  silent: { [ROUTE]: { steps: [readCall, stream(finish("stop"))] } },
  held: { [ROUTE]: { steps: [{ pieces: [delta("")], then: "stall" }] } },
  media: {
    [ROUTE]: {
      steps: [
        stream(
          sse({ choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: "i1", type: "function", function: { name: "image_generate", arguments: '{"prompt":"a cat"}' } }] } }] }),
          sse({ choices: [{ index: 0, delta: { tool_calls: [{ index: 1, id: "i2", type: "function", function: { name: "image_generate", arguments: '{"prompt":"a dog"}' } }] } }] }),
          finish("tool_calls"),
        ),
        stream(call("image_generate", { prompt: "another cat" }), finish("tool_calls")),
        stream(delta("Your picture is ready."), finish("stop")),
      ],
    },
  },
  dud: { [ROUTE]: { steps: [stream(finish("stop")), stream(delta("Now with an answer."), finish("stop"))] } },
  many: { [ROUTE]: { steps: [stream(...Array.from({ length: 2000 }, (_, i) => delta(i % 10 === 0 ? "x" : "y")), finish("stop"))] } },
  links: { [ROUTE]: { steps: [readCall, stream(delta("Source: https://made.up/page"), finish("stop")), stream(delta("I could not verify a source."), finish("stop"))] } },
  bare_links: { [ROUTE]: { steps: [stream(delta("Try https://made.up/page"), finish("stop"))] } },
  blocked: { [ROUTE]: { steps: [stream(call("shell_execute", { command: "rm -rf x" }), finish("tool_calls")), stream(delta("I can't run commands here."), finish("stop"))] } },
  refuses: { [ROUTE]: { steps: [{ status: 400, json: { error: { message: "registry.ollama.ai/library/x does not support tools" } } }] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

const reads: string[] = [];
const commands: string[] = [];
const images: string[] = [];

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  setClientHooks({ ensureEngineModel: async () => {} });
  setProviderDirectory(standinProviderDirectory(server));
  resetToolRegistryForTests();
  reads.length = 0;
  commands.length = 0;
  images.length = 0;
  provideBuiltinExecutor("file_read", async (args) => (reads.push(String(args.path)), "hello"));
  provideBuiltinExecutor("image_generate", async (args) => (images.push(String(args.prompt)), "Image saved: cat.png"));
  provideBuiltinExecutor("shell_execute", async (args) => (commands.push(String(args.command)), "exit 0"));
  usePermissionStore.getState().resetToDefaults();
  useChatStore.setState({ conversations: [], activeConversationId: null });
  setAgentRetryDelayForTests(async () => {});
});

afterEach(() => {
  setProviderDirectory(null);
  resetClientHooks();
  resetSendLadderMemory();
  resetBridgeForTests();
  resetApprovals();
  resetNoThinkingMarks();
  vi.restoreAllMocks();
});

// "qwen3" is a family with native tools; "m" is not and gets tools in the prompt.
function start(caseName: string, modelId = "qwen3"): string {
  const model = `openai:${caseName}::${modelId}`;
  useModelStore.setState({ activeModel: model, models: [] });
  return useChatStore.getState().createConversation(model, "", "chat");
}

const messagesOf = (id: string) => useChatStore.getState().conversations.find((entry) => entry.id === id)!.messages;
const lastAssistant = (id: string) => messagesOf(id).filter((message) => message.role === "assistant").at(-1)!;
async function bodies(caseName: string) {
  return (await server.requests(caseName))
    .filter((request) => request.event === "request" && request.route === ROUTE)
    .map((request) => request.body as { messages: { role: string; content: string; tool_call_id?: string }[]; tools?: unknown[] });
}

describe("transports", () => {
  it("native: runs the call, feeds a tool message back and ends with the answer", async () => {
    const id = start("native");
    const result = await runAgentTurn(id, "what is in a.txt?");
    expect(result?.answer).toBe("The file says hello.");
    expect(reads).toEqual(["a.txt"]);
    const [first, second] = await bodies("native");
    expect(first.tools?.length).toBeGreaterThan(0);
    const tool = second.messages.find((message) => message.role === "tool");
    expect(tool?.content).toBe("hello");
    const blocks = lastAssistant(id).agentBlocks!;
    expect(blocks.map((block) => block.content)).toEqual(["Completed: file_read"]);
    expect(lastAssistant(id).content).toBe("The file says hello.");
  });

  it("hermes_xml: the tool prompt rides in the system prompt, a split call runs and no markup is shown", async () => {
    markNoNativeTools("m");
    const id = start("hermes", "m");
    const result = await runAgentTurn(id, "read a.txt");
    expect(result?.answer).toBe("It says hello.");
    expect(reads).toEqual(["a.txt"]);
    const [first, second] = await bodies("hermes");
    expect(first.tools).toBeUndefined();
    expect(first.messages[0].content).toContain("<tool_call>");
    expect(JSON.stringify(second.messages)).toContain("<tool_response>");
    const reflection = lastAssistant(id).agentBlocks!.find((block) => block.phase === "reflection");
    expect(reflection?.content).toBe("Let me look.");
  });
});

describe("the run's exchange", () => {
  it("is kept as hidden messages that the next turn sends again", async () => {
    const id = start("twice");
    await runAgentTurn(id, "read a.txt");
    const hidden = messagesOf(id).filter((message) => message.hidden);
    expect(hidden.map((message) => message.role)).toEqual(["assistant", "tool"]);
    await runAgentTurn(id, "and again?");
    const third = (await bodies("twice"))[2];
    expect(third.messages.map((message) => message.role)).toEqual(["system", "user", "assistant", "tool", "assistant", "user"]);
    expect(third.messages[3].content).toBe("hello");
  });

  it("keeps the last 60, drops leading results and puts the rest in a run ledger", () => {
    const exchange = Array.from({ length: 40 }, (_, i) => [
      { role: "assistant" as const, content: "", tool_calls: [{ id: `c${i}`, function: { name: "file_read", arguments: { path: `f${i}.txt` } } }] },
      { role: "tool" as const, content: "x", tool_call_id: `c${i}` },
      { role: "user" as const, content: "a steering note" },
    ]).flat();
    const kept = runExchangeMessages(exchange);
    expect(kept).toHaveLength(60);
    expect(kept[0].role).toBe("assistant");
    expect(kept[0].content).toContain("- file_read: f0.txt\n");
    expect(kept[0].content).toContain("- file_read: f9.txt\n");
    expect(kept[0].content).not.toContain("f10.txt");
  });
});

describe("calls written as prose", () => {
  it("recovers the call, runs it and keeps the markup out of the reflection", async () => {
    const id = start("prose");
    const result = await runAgentTurn(id, "read a.txt");
    expect(reads).toEqual(["a.txt"]);
    expect(result?.answer).toBe("Read.");
    expect(lastAssistant(id).agentBlocks!.find((block) => block.phase === "reflection")?.content).toBe("I will read it.");
  });
});

describe("approvals", () => {
  it.each([
    [true, "exit 0", ["printf hi > notes.txt"]],
    [false, DECLINED_TEXT, []],
  ])("approved=%s: the block asks first, then the answer is fed back", async (approve, fed, ran) => {
    const caseName = approve ? "approve_yes" : "approve_no";
    const id = start(caseName);
    const seen: string[] = [];
    const stop = subscribeApprovals(() => {
      const head = headApproval(id);
      if (!head) return;
      queueMicrotask(() => {
        seen.push(String(lastAssistant(id).agentBlocks?.[0]?.content));
        answerApproval(id, approve);
      });
    });
    try {
      await runAgentTurn(id, "write notes");
    } finally {
      stop();
    }
    expect(seen).toEqual(["Requesting approval: shell_execute"]);
    expect(commands).toEqual(ran);
    const requests = await bodies(caseName);
    const last = requests.at(-1)!;
    expect(last.messages.find((message) => message.role === "tool")?.content).toBe(fed);
    expect(lastAssistant(id).content).toBe("Done.");
    expect(lastAssistant(id).agentBlocks?.[0]?.content).toBe(approve ? "Completed: shell_execute" : "Rejected: shell_execute");
  });
});

describe("over-use and dud turns", () => {
  it("runs one of two image calls in a one-image turn, then steers away from a third", async () => {
    usePermissionStore.getState().setGlobalPermission("image", "auto");
    const id = start("media");
    const result = await runAgentTurn(id, "draw a picture of a cat");
    expect(images).toEqual(["a cat"]);
    expect(result?.answer).toBe("Your picture is ready.");
    const last = (await bodies("media")).at(-1)!;
    expect(last.messages.at(-1)?.content).toMatch(/^Stop, the media you were asked for is already created and shown\./);
  });

  it("retries an empty first reply of a thinking model once with thinking off", async () => {
    const id = start("dud");
    const result = await runAgentTurn(id, "hi");
    expect(result?.answer).toBe("Now with an answer.");
    expect((await bodies("dud")).length).toBe(2);
  });

  it("writes a long streamed reply to the store at most once per frame", async () => {
    const frames: (() => void)[] = [];
    const schedule = (callback: () => void) => (frames.push(callback), () => frames.splice(frames.indexOf(callback), 1));
    const id = start("many");
    const writes = vi.fn();
    const unsubscribe = useChatStore.subscribe(writes);
    const run = runAgentTurn(id, "long please", { schedule });
    const flushFrames = setInterval(() => frames.splice(0).forEach((frame) => frame()), 30);
    const result = await run;
    clearInterval(flushFrames);
    unsubscribe();
    expect(result?.answer).toHaveLength(2000);
    expect(writes.mock.calls.length).toBeLessThan(60);
  });
});

describe("removed calls", () => {
  it("drops a call whose category is blocked and tells the model why", async () => {
    usePermissionStore.getState().setGlobalPermission("terminal", "blocked");
    const id = start("blocked");
    const result = await runAgentTurn(id, "clean up");
    expect(commands).toEqual([]);
    expect(result?.answer).toBe("I can't run commands here.");
    const last = (await bodies("blocked")).at(-1)!;
    expect(last.messages.at(-1)!.content).toBe(
      "shell_execute is switched off for this conversation in the tool permissions, so it was not run. Do not call it again. Continue with the tools you have, or say what you would need.",
    );
  });
});

describe("links no tool returned", () => {
  it("steers once after a tool ran, and stores them on the message when none did", async () => {
    const id = start("links");
    expect((await runAgentTurn(id, "find a source"))?.answer).toBe("I could not verify a source.");
    expect((await bodies("links")).at(-1)!.messages.at(-1)!.content).toMatch(/^Stop: your answer presents a link that no tool returned in this run: https:\/\/made.up\/page\./);
    const other = start("bare_links");
    await runAgentTurn(other, "where?");
    expect(lastAssistant(other).unbackedLinks).toEqual(["https://made.up/page"]);
  });
});

describe("end of turn", () => {
  it("halts at the iteration cap", async () => {
    useSettingsStore.setState((state) => ({ settings: { ...state.settings, agentMaxIterations: 3 } }));
    try {
      const id = start("always");
      const result = await runAgentTurn(id, "go");
      expect(result?.answer).toContain("[Agent halted: ReAct loop iteration cap reached (3 / 3).");
      expect(reads).toEqual(["f1.txt", "f2.txt", "f3.txt"]);
    } finally {
      useSettingsStore.setState((state) => ({ settings: { ...state.settings, agentMaxIterations: 200 } }));
    }
  });

  it("an empty answer after tools becomes the summary", async () => {
    const id = start("silent");
    const result = await runAgentTurn(id, "go");
    expect(result?.answer).toBe("Task completed: 1 file read.");
  });

  it("stop while the stream is held leaves the stopped text and the stand-in sees the connection close", async () => {
    const id = start("held");
    const run = runAgentTurn(id, "go");
    await vi.waitFor(async () => expect((await bodies("held")).length).toBe(1), { timeout: 5000 });
    expect(isAgentRunningFor(id)).toBe(true);
    expect(await runAgentTurn(id, "again")).toBeNull();
    stopAgentRun(id);
    const result = await run;
    expect(result?.answer).toBe(STOPPED_TEXT);
    expect(lastAssistant(id).content).toBe(STOPPED_TEXT);
    await expect.poll(async () => (await server.requests("held")).some((request) => request.event === "closed"), { timeout: 5000 }).toBe(true);
  });

  it("a model refusing native tools is marked and the run says so", async () => {
    const id = start("refuses");
    const result = await runAgentTurn(id, "go");
    expect(result?.answer).toMatch(/^This model (refused native tool calling|does not support tool calling)/);
    expect(hasNoNativeTools("qwen3")).toBe(true);
  });
});

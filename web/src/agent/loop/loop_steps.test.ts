// Agent steps against the OpenAI-compatible stand-in (real HTTP, real chat
// clients and stores) with stub tools: what each step sends, the media
// fallback, Create claims with a stub order tool, vision feedback with a
// stub builder and its healing, thinking refused, and a model switch.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { resetNoThinkingMarks, supportsThinking } from "../../chat/capabilities";
import { resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory, type ChatMessage } from "../../chat/clients";
import { newMidRunState } from "../../chat/compaction";
import { useContextMeterStore, useToolAuditStore } from "../../chat/guard";
import { resetSendHandOffsForTests, setSendHandOffs } from "../../chat/send/hand_offs";
import { useChatStore } from "../../chat/store";
import { resetSwitchStampsForTests, stampLocalRunsSwitched } from "../../models/switch_stamp";
import { useModelStore } from "../../models";
import { useProviderStore } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { CREATE_TOOL_DEFINITIONS } from "../catalogue";
import { registerGenerationCancel } from "../media_tools";
import { usePermissionStore } from "../permission_store";
import { getToolRegistry, provideBuiltinExecutor, resetToolRegistryForTests } from "../tool_layer";
import { resetApprovals } from "../approval_queue";
import { useAgentActivityStore } from "./activity_store";
import { NOTHING_CREATED_STEER, NOTHING_STARTED_NOTE } from "./create_claims";
import { MEDIA_DONE_TEXTS } from "./media_outcome";
import { runAgentTurn, setAgentRetryDelayForTests, stopAgentRun } from "./run_agent";
import { CONTEXT_DECAY_TOOL, messagesForStep } from "./trim_and_decay";
import { registerVisionFeedbackBuilder, VISION_HEALED_TEXT } from "./vision_feedback";

const ROUTE = "/v1/chat/completions";
const delta = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const callPiece = (name: string, args: unknown, index = 0) =>
  sse({ choices: [{ index: 0, delta: { tool_calls: [{ index, id: `c${index}`, type: "function", function: { name, arguments: JSON.stringify(args) } }] } }] });
const finish = (reason: string) => sse({ choices: [{ index: 0, delta: {}, finish_reason: reason }] });
const stream = (...pieces: string[]) => ({ pieces: [...pieces, "data: [DONE]\n\n"], type: "text/event-stream" });
const answer = (text: string) => stream(delta(text), finish("stop"));
const oneCall = (name: string, args: unknown) => stream(callPiece(name, args), finish("tool_calls"));
const SUMMARY = "TASK\nRead the two big files.\nPROGRESS\n- Read big1.txt and big2.txt and noted their sizes.\nOPEN\n- Write the report";

const CASES = {
  fallback: { [ROUTE]: { steps: [answer("Generating your picture now…"), answer("Here is your cat.")] } },
  claims: { [ROUTE]: { steps: [answer("Your picture is being generated."), answer("The picture is ready now!")] } },
  hidden_claims: { [ROUTE]: { steps: [answer("Your picture is being generated.")] } },
  orders: {
    [ROUTE]: {
      steps: [
        stream(callPiece("create_order", { order: { item: "a cat" } }, 0), callPiece("create_order", { order: { item: "a dog" } }, 1), finish("tool_calls")),
        answer("Your order is waiting for your approval on the order card."),
      ],
    },
  },
  vision: {
    [ROUTE]: {
      steps: [oneCall("image_generate", { prompt: "a cat" }), { status: 500, json: { error: { message: "image input is not supported - hint: if this is unexpected, you may need to provide the mmproj" } } }, stream(finish("stop"))],
    },
  },
  // A 500 reaches the loop as it is; a 400 the client first answers itself by dropping fields.
  think_refused: { [ROUTE]: { steps: [{ status: 500, json: { error: { message: "this model does not support thinking" } } }, answer("Plain answer.")] } },
  switched: { [ROUTE]: { steps: [{ pieces: [delta("Half an ans"), delta("wer")], gap_ms: 300, type: "text/event-stream" }] } },
  decay: { [ROUTE]: { steps: [oneCall("file_read", { path: "big1.txt" }), oneCall("file_read", { path: "big2.txt" }), answer("Both are long.")] } },
  summary: { [ROUTE]: { steps: [answer(SUMMARY)] } },
  counted: { [ROUTE]: { steps: [stream(delta("Counted."), finish("stop"), sse({ choices: [], usage: { prompt_tokens: 321, completion_tokens: 12 } }))] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

const providerEntries = useProviderStore.getState().openaiEntries;
const images: string[] = [];
const orders: unknown[] = [];

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  setClientHooks({ ensureEngineModel: async () => {}, contextWindow: async () => ({ tokens: 32768 }) as never });
  setProviderDirectory(standinProviderDirectory(server));
  resetToolRegistryForTests();
  images.length = 0;
  orders.length = 0;
  provideBuiltinExecutor("file_read", async (args) => (String(args.path).startsWith("big") ? `${args.path} `.repeat(600) : "hello"));
  provideBuiltinExecutor("image_generate", async (args) => (images.push(String(args.prompt)), "Image saved: cat.png"));
  usePermissionStore.getState().resetToDefaults();
  usePermissionStore.getState().setGlobalPermission("image", "auto");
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
  resetSwitchStampsForTests();
  useProviderStore.setState({ openaiEntries: providerEntries });
  registerVisionFeedbackBuilder(null);
  registerGenerationCancel(null);
  resetSendHandOffsForTests();
  vi.restoreAllMocks();
});

function start(caseName: string, modelId = "qwen3"): string {
  const model = `openai:${caseName}::${modelId}`;
  useModelStore.setState({ activeModel: model, models: [] });
  return useChatStore.getState().createConversation(model, "", "chat");
}

type Body = { messages: { role: string; content: unknown }[]; [field: string]: unknown };
async function bodies(caseName: string): Promise<Body[]> {
  return (await server.requests(caseName)).filter((request) => request.event === "request" && request.route === ROUTE).map((request) => request.body as Body);
}
const textOf = (content: unknown) => (typeof content === "string" ? content : JSON.stringify(content));
const lastAssistant = (id: string) =>
  useChatStore
    .getState()
    .conversations.find((entry) => entry.id === id)!
    .messages.filter((message) => message.role === "assistant")
    .at(-1)!;

describe("media fallback", () => {
  it("makes the image call itself when a local model only claims to be drawing", async () => {
    const extractMemory = vi.fn();
    setSendHandOffs({ extractMemory });
    const id = start("fallback");
    const result = await runAgentTurn(id, "draw a picture of a cat");
    expect(images).toEqual(["a cat"]);
    expect(extractMemory).toHaveBeenCalledWith(id, result?.assistantId, {});
    expect(result?.answer).toBe("Here is your cat.");
    const tool = (await bodies("fallback"))[1].messages.find((message) => message.role === "tool");
    expect(tool?.content).toBe(
      "Image saved: cat.png\n\n(The image is now displayed to the user. Respond with a short, natural comment in the user's language. Do NOT generate another image unless the user explicitly asks.)",
    );
  });
});

describe("Create claims with a stub order tool", () => {
  beforeEach(() => {
    getToolRegistry().registerBuiltin(CREATE_TOOL_DEFINITIONS.find((tool) => tool.name === "create_order")!, async (args) => {
      orders.push(args.order);
      return "Order 1a2b3c4d is waiting for the customer's approval: 1 image, 40 Velta-Cores.";
    });
  });

  it("steers a claimed render once, then notes that nothing started", async () => {
    const id = start("claims");
    const result = await runAgentTurn(id, "a cat picture please");
    expect(result?.answer).toBe(`The picture is ready now!\n\n${NOTHING_STARTED_NOTE}`);
    const sent = await bodies("claims");
    expect(sent).toHaveLength(2);
    expect(sent[1].messages.at(-1)?.content).toBe(NOTHING_CREATED_STEER);
  });

  it("leaves hidden turns alone, and nothing of them is remembered", async () => {
    const extractMemory = vi.fn();
    setSendHandOffs({ extractMemory });
    const id = start("hidden_claims");
    const result = await runAgentTurn(id, "[Create report] done", { hiddenUser: true });
    expect(result?.answer).toBe("Your picture is being generated.");
    expect(await bodies("hidden_claims")).toHaveLength(1);
    expect(extractMemory).not.toHaveBeenCalled();
  });

  it("runs one order a reply, and a placed order may be spoken of", async () => {
    const id = start("orders");
    const result = await runAgentTurn(id, "a cat and a dog");
    expect(orders).toEqual([{ item: "a cat" }]);
    expect(result?.answer).toBe("Your order is waiting for your approval on the order card.");
    expect(await bodies("orders")).toHaveLength(2);
  });
});

describe("vision feedback with a stub builder", () => {
  it("shows the model the picture, heals it when the backend cannot read images, and ends with the media summary", async () => {
    const build = vi.fn((result: { toolName: string }) =>
      result.toolName === "image_generate" ? ({ role: "user", content: "This is the image you made.", images: [{ data: "aGVsbG8=", mimeType: "image/png" }] } as ChatMessage) : null,
    );
    registerVisionFeedbackBuilder({ build });
    const id = start("vision");
    const result = await runAgentTurn(id, "draw a picture of a cat");
    const [, withPicture, healed] = await bodies("vision");
    expect(textOf(withPicture.messages.at(-1)?.content)).toContain("image_url");
    expect(textOf(healed.messages.at(-1)?.content)).not.toContain("image_url");
    expect(textOf(healed.messages.at(-1)?.content)).toContain(VISION_HEALED_TEXT);
    expect(build).toHaveBeenCalledTimes(1);
    expect(result?.answer).toBe(MEDIA_DONE_TEXTS.image);
  });
});

describe("model call retries and endings", () => {
  it("calls again without thinking when the model refuses it, and marks the model", async () => {
    const id = start("think_refused");
    const result = await runAgentTurn(id, "hi");
    expect(result?.answer).toBe("Plain answer.");
    const sent = await bodies("think_refused");
    expect(sent).toHaveLength(2);
    expect(Object.keys(sent[0])).toContain("chat_template_kwargs");
    expect(Object.keys(sent[1])).not.toContain("chat_template_kwargs");
    expect(supportsThinking("qwen3")).toBe(false);
  });

  it("a stream cut right after a model switch ends as a model switch", async () => {
    // Only runs on this machine's lane are cut by a switch.
    useProviderStore.setState({ openaiEntries: [{ entryId: "switched", enabled: true, baseUrl: server.base("switched", "/v1") }] } as never);
    const id = start("switched");
    const run = runAgentTurn(id, "tell me");
    await vi.waitFor(async () => expect((await bodies("switched")).length).toBe(1), { timeout: 5000 });
    stampLocalRunsSwitched();
    const result = await run;
    expect(result?.answer).toBe("Half an answer");
    expect(lastAssistant(id).finishReason).toBe("model_switch");
  });

  it("stopping asks the render hand-off to cancel the conversation's render", () => {
    const cancel = vi.fn();
    registerGenerationCancel(cancel);
    stopAgentRun("conv-1");
    expect(cancel).toHaveBeenCalledWith("conv-1");
  });
});

describe("what each step sends", () => {
  it("shortens an aged result, records the decay and fills the context meter", async () => {
    const id = start("decay");
    await runAgentTurn(id, "read both");
    const third = (await bodies("decay"))[2];
    const results = third.messages.filter((message) => message.role === "tool").map((message) => String(message.content));
    expect(results[0]).toContain("…[truncated ");
    expect(results[0].length).toBeLessThan(4100);
    expect(results[1].length).toBeGreaterThan(4000);
    const audit = useToolAuditStore.getState().forConversation(id).filter((entry) => entry.toolName === CONTEXT_DECAY_TOOL);
    expect(audit).toHaveLength(1);
    expect(audit[0].fullResult).toMatch(/^Shortened 1 aged tool result and dropped 0 superseded plan messages, saving \d+ characters\. Request: ~\d+ of \d+ tokens\.$/);
    const meter = useContextMeterStore.getState().getMeter(id)!;
    expect(meter.trimmedResults).toBe(1);
    expect(meter.tokens).toBeGreaterThan(0);
    expect(meter.tokens).toBeLessThan(meter.window);
    expect(lastAssistant(id).usage).toMatchObject({ estimated: true });
    expect(Number(lastAssistant(id).usage?.promptTokens)).toBeGreaterThan(meter.tokens);
  });

  it("keeps the usage the backend reports", async () => {
    const id = start("counted");
    await runAgentTurn(id, "count");
    expect(lastAssistant(id).usage).toEqual({ promptTokens: 321, completionTokens: 12, totalTokens: 333 });
  });

  it("compacts a long run while showing Compacting, and sends the summary with the newest steps", async () => {
    const id = start("summary");
    const answerId = "answer-1";
    useChatStore.getState().addMessage(id, { id: answerId, role: "assistant", content: "", timestamp: Date.now() });
    const history: ChatMessage[] = [
      { role: "system", content: "You are an agent." },
      { role: "user", content: "Read the big files." },
    ];
    for (let i = 0; i < 10; i++) {
      history.push(
        { role: "assistant", content: "", tool_calls: [{ id: `r${i}`, function: { name: "file_read", arguments: { path: `big${i}.txt` } } }] },
        { role: "tool", content: `contents ${i} `.repeat(300), tool_call_id: `r${i}` },
      );
    }
    const labels: (string | undefined)[] = [];
    const unsubscribe = useAgentActivityStore.subscribe((state) => labels.push(state.byConversation[id]?.label));
    try {
      const step = await messagesForStep({
        history,
        budget: 8000,
        modelWindow: 131072,
        model: `openai:summary::qwen3`,
        conversationId: id,
        answerMessageId: answerId,
        signal: new AbortController().signal,
        midRun: newMidRunState(),
        decay: true,
        toolsTokens: 0,
        onActivity: (label) => useAgentActivityStore.getState().set(id, label ? { label, kind: "compacting" } : null),
      });
      expect(step.compacted).toBe(true);
    } finally {
      unsubscribe();
    }
    expect(labels).toContain("Compacting");
    expect(history[0].role).toBe("system");
    expect(history.some((message) => message.content.startsWith("[compacted-context]"))).toBe(true);
    expect(history.length).toBeLessThan(22);
    const notices = useChatStore.getState().conversations.find((entry) => entry.id === id)!.messages.filter((message) => message.id.startsWith("autocompact-run-"));
    expect(notices).toHaveLength(1);
  });

  it("sends the history whole when shortening it fails", async () => {
    const broken = { role: "tool", tool_call_id: "x" } as ChatMessage;
    Object.defineProperty(broken, "content", { get: () => { throw new Error("unreadable"); }, enumerable: true });
    const history: ChatMessage[] = [{ role: "system", content: "s" }, { role: "user", content: "task" }, broken];
    const step = await messagesForStep({
      history,
      budget: 8000,
      model: "openai:summary::qwen3",
      conversationId: "none",
      answerMessageId: "none",
      signal: new AbortController().signal,
      midRun: newMidRunState(),
      decay: true,
      toolsTokens: 0,
    });
    expect(step.messages).toEqual(history);
    expect(step.messages).not.toBe(history);
  });
});

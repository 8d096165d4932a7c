// /compact against the OpenAI-compatible stand-in: the real chat client
// writes the summary over HTTP into the real conversation store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { getProviderForModel, resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory } from "../clients";
import { useChatStore, type CompactionRecord, type Conversation, type Message } from "../store";
import {
  applyCompactions,
  COMPACT_TEXTS,
  emptyRecord,
  parseSummary,
  renderSummary,
  runCompactCommand,
  setCompactionChat,
  systemPromptWithSummary,
} from ".";

const ROUTE = "/v1/chat/completions";
const answer = (text: string) => ({ pieces: [sse({ choices: [{ index: 0, delta: { content: text } }] }), "data: [DONE]\n\n"] });

const FIRST_SUMMARY = [
  "TASK",
  "Plan a trip to Lisbon in May.",
  "USER REQUESTS",
  '- "Find a hotel near the river"',
  "FACTS",
  "- Budget: 1200 EUR",
  "OPEN",
  "- Book the hotel",
].join("\n");

// The merged answer drops the quoted request about metric units.
const MERGED_SUMMARY = [
  "TASK",
  "Plan a trip to Lisbon in May, then Porto.",
  "USER REQUESTS",
  '- "Add two days in Porto"',
  "PROGRESS",
  "- Hotel chosen",
].join("\n");

const CASES = {
  first: { [ROUTE]: { steps: [answer(FIRST_SUMMARY), answer("Sure.")] } },
  merge: { [ROUTE]: { steps: [answer(MERGED_SUMMARY)] } },
  short: { [ROUTE]: { steps: [answer("ok")] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

const stored = (id: string): Conversation => useChatStore.getState().conversations.find((c) => c.id === id)!;

beforeEach(() => {
  useChatStore.setState({ conversations: [], activeConversationId: null });
  setCompactionChat(null);
  setClientHooks({ ensureEngineModel: async () => {} });
  setProviderDirectory(standinProviderDirectory(server));
});
afterEach(() => {
  setProviderDirectory(null);
  resetClientHooks();
  resetSendLadderMemory();
  resetBridgeForTests();
});

// The model's window stays unknown, so six turns are kept whole.
const unknownWindow = async () => undefined;

let seq = 0;
function addConversation(id: string, turns: number, compactions?: CompactionRecord[]): Conversation {
  const messages: Message[] = Array.from({ length: turns }, (_, n) => ({
    id: `${id}-${++seq}`,
    role: n % 2 ? "assistant" : "user",
    content: `${n % 2 ? "Answer" : "Question"} ${n}: ${"about the trip, the hotels and the trains ".repeat(12)}`,
    timestamp: seq,
  }));
  const conversation: Conversation = {
    id,
    title: "Trip",
    messages,
    model: "",
    systemPrompt: "Be brief.",
    mode: "kh",
    createdAt: 0,
    updatedAt: 0,
    personaEnabled: false,
    compactions,
  };
  useChatStore.setState({ conversations: [conversation, ...useChatStore.getState().conversations] });
  return conversation;
}

const bodies = async (caseName: string) =>
  (await server.requests(caseName))
    .filter((r) => r.event === "request" && r.route === ROUTE)
    .map((r) => r.body as { messages: { role: string; content: string }[]; temperature?: number; max_tokens?: number });

describe("/compact against an OpenAI-compatible server", () => {
  it("writes the summary in one call, stores the record, and the next request carries it after the system prompt", async () => {
    const original = addConversation("c1", 12);
    const { text } = await runCompactCommand({ conversationId: "c1", model: "openai:first::m", text: "/compact keep the dates", sendBudget: unknownWindow });

    const [request] = await bodies("first");
    expect(request.messages).toHaveLength(1);
    expect(request.messages[0].role).toBe("user");
    expect(request.temperature).toBe(0.2);
    expect(request.max_tokens).toBe(1200);
    expect(request.messages[0].content).toContain("The person asked you to pay particular attention to: keep the dates");
    expect(request.messages[0].content).toContain(`--- TRANSCRIPT ---\nuser: Question 0:`);
    // Six turns are kept whole (the window is unknown), so the transcript ends with the sixth.
    expect(request.messages[0].content).toContain("assistant: Answer 5:");
    expect(request.messages[0].content).not.toContain("Question 6:");

    const conversation = stored("c1");
    const [record] = conversation.compactions!;
    expect(record).toMatchObject({ upToMessageId: original.messages[5].id, replaced: 6, trigger: "manual", merged: false });
    expect(parseSummary(record.summary).requests).toBe('- "Find a hotel near the river"');
    expect(text).toMatch(/^Summarised 6 earlier messages, about [\d,]+ tokens less in every following request\./);
    const notices = conversation.messages.filter((m) => m.role === "system").map((m) => [m.notice, m.content]);
    expect(notices).toEqual([
      ["info", "/compact keep the dates"],
      ["info", text],
    ]);

    // The next request: system prompt, then the summary, then the kept turns.
    const history = conversation.messages.filter((m) => m.role !== "system");
    const applied = applyCompactions(history, conversation.compactions);
    const { provider, modelId } = getProviderForModel("openai:first::m");
    const messages = [
      { role: "system" as const, content: systemPromptWithSummary(conversation.systemPrompt, applied.summary) },
      ...applied.messages.map((m) => ({ role: m.role, content: m.content })),
    ];
    for await (const _chunk of provider.chatStream(modelId, messages)) void _chunk;
    const next = (await bodies("first"))[1];
    expect(next.messages[0].content.startsWith("Be brief.\n\n[compacted-context]\n")).toBe(true);
    expect(next.messages.slice(1).map((m) => m.content.split(":")[0])).toEqual(["Question 6", "Answer 7", "Question 8", "Answer 9", "Question 10", "Answer 11"]);

    // Again, with no new older turns: nothing is sent and the text says so.
    const again = await runCompactCommand({ conversationId: "c1", model: "openai:first::m", text: "/compact", sendBudget: unknownWindow });
    expect(again.text).toBe(COMPACT_TEXTS.alreadyCovered);
    expect(await bodies("first")).toHaveLength(2);
  });

  it("merges with the previous record and puts back a quoted request the merge dropped", async () => {
    const previous = renderSummary({
      ...emptyRecord(),
      task: "Plan a trip to Lisbon in May.",
      requests: '- "Always answer in metric units"',
    });
    const original = addConversation("c2", 16);
    original.compactions = [
      {
        id: "old",
        summary: previous,
        upToMessageId: original.messages[3].id,
        replaced: 4,
        atMessageCount: 4,
        tokensBefore: 0,
        tokensAfter: 0,
        trigger: "manual",
        at: 0,
      },
    ];
    await runCompactCommand({ conversationId: "c2", model: "openai:merge::m", text: "/compact", sendBudget: unknownWindow });

    const [request] = await bodies("merge");
    expect(request.messages[0].content).toContain('--- PREVIOUS RECORD ---\n[compacted-context]');
    expect(request.messages[0].content).toContain("--- NEW TURNS ---\nuser: Question 4:");
    const record = stored("c2").compactions![1];
    expect(record).toMatchObject({ merged: true, upToMessageId: original.messages[9].id, replaced: 6 });
    expect(parseSummary(record.summary).requests).toBe('- "Add two days in Porto"\n- "Always answer in metric units"');
  });

  it("answers the texts for an unusable summary, a chat that is gone and turns that fit whole", async () => {
    addConversation("c3", 12);
    const unusable = await runCompactCommand({ conversationId: "c3", model: "openai:short::m", text: "/compact", sendBudget: unknownWindow });
    expect(unusable.text).toBe(COMPACT_TEXTS.unusable);
    expect(stored("c3").compactions).toBeUndefined();

    const gone = await runCompactCommand({ conversationId: "deleted", model: "openai:short::m", text: "/compact" });
    expect(gone.text).toBe("That chat is gone, so there was nothing to summarise.");
    expect(await bodies("short")).toHaveLength(1);

    // Without a window the model's own send budget plans the tail: these turns fit it whole.
    addConversation("c4", 12);
    const whole = await runCompactCommand({ conversationId: "c4", model: "openai:short::m", text: "/compact" });
    expect(whole.text).toBe(COMPACT_TEXTS.tooShort);
    expect(await bodies("short")).toHaveLength(1);
  });
});

// Automatic and mid-run compaction with a scripted model: the notices they
// leave, the history a run continues with, and giving up.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ChatClient, ChatMessage, StreamChunk } from "../clients";
import type { Conversation, Message } from "../store";
import { autoCompactIfNeeded, compactMidRun, MID_RUN_FAILED_TEXT, newMidRunState, setCompactionChat, type CompactionChat } from ".";

const SUMMARY = "TASK\nRefactor the parser module.\nPROGRESS\n- Read the sources and wrote the tests.\nOPEN\n- Run the tests";

// A model that answers each prompt with the next scripted reply (an Error fails the call).
function scripted(replies: (string | Error)[], prompts: string[] = []) {
  const client = {
    kind: "openai",
    async *chatStream(_model: string, messages: ChatMessage[]): AsyncGenerator<StreamChunk> {
      prompts.push(messages[0].content);
      const reply = replies.shift() ?? new Error("no reply scripted");
      if (reply instanceof Error) throw reply;
      yield { content: reply };
      yield { done: true, finishReason: "stop" };
    },
  } as unknown as ChatClient;
  return { client: () => ({ provider: client, modelId: "m" }), prompts };
}

let conversation: Conversation;
const chat: CompactionChat = {
  conversation: (id) => (id === conversation.id ? conversation : undefined),
  recordCompaction: (_id, record) => (conversation.compactions = [...(conversation.compactions ?? []), record]),
  addMessage: (_id, message) => conversation.messages.push(message),
  insertMessageBefore: (_id, beforeId, message) =>
    conversation.messages.splice(
      conversation.messages.findIndex((m) => m.id === beforeId),
      0,
      message,
    ),
  updateMessageContent: () => {},
};

beforeEach(() => {
  conversation = {
    id: "run",
    title: "t",
    messages: [],
    model: "m",
    systemPrompt: "",
    mode: "kh",
    createdAt: 0,
    updatedAt: 0,
    personaEnabled: false,
  };
  setCompactionChat(chat);
});
afterEach(() => setCompactionChat(null));

const stepText = "x".repeat(3000);
function runHistory(steps: number): ChatMessage[] {
  const history: ChatMessage[] = [
    { role: "system", content: "You are an agent." },
    { role: "user", content: "Refactor the parser." },
  ];
  for (let n = 0; n < steps; n++) {
    history.push({
      role: "assistant",
      content: `Step ${n}`,
      tool_calls: [{ id: `c${n}`, function: { name: "file_read", arguments: { path: `src/parser/part${n}.ts` } } }],
    });
    history.push({ role: "tool", content: `${stepText}${n}`, tool_call_id: `c${n}` });
  }
  return history;
}

const answer: Message = { id: "answer", role: "assistant", content: "", timestamp: 0 };

describe("mid-run compaction", () => {
  // 20 steps of ~750 tokens against a budget of 20,000 and a model window of 32,768.
  const base = { budget: 20_000, modelWindow: 32_768, model: "openai::m", conversationId: "run", answerMessageId: "answer", decay: false };

  it("summarises the older steps and goes on with system prompt, pinned task, summary and the newest steps", async () => {
    conversation.messages = [answer];
    const model = scripted([SUMMARY]);
    const state = newMidRunState();
    const activity: (string | null)[] = [];
    const outcome = await compactMidRun({ ...base, messages: runHistory(20), state, client: model.client, onActivity: (a) => activity.push(a) });

    expect(outcome).toMatchObject({ compacted: true, decision: "compacted" });
    const [system, pinned, summary, ...tail] = outcome.messages;
    expect([system.content, pinned.content]).toEqual(["You are an agent.", "Refactor the parser."]);
    expect(summary.content).toMatch(/^\[compacted-context\]\n/);
    // The files of the summarised steps join FILES.
    expect(summary.content).toContain("FILES\n- file_read: src/parser/part0.ts\n");
    expect(tail[0].role).toBe("assistant");
    expect(tail.length).toBeGreaterThanOrEqual(4);
    expect(activity).toEqual(["Compacting", null]);

    const prompt = model.prompts[0];
    expect(prompt).toContain('assistant: Step 0\n[tool call] file_read({"path":"src/parser/part0.ts"})');
    expect(prompt).toContain(`tool result: ${stepText}0`);
    expect(prompt).not.toContain("user: Refactor the parser.");

    const [notice] = conversation.messages;
    expect(notice.id.startsWith("autocompact-run-")).toBe(true);
    expect(notice.notice).toBe("info");
    expect(notice.content).toMatch(/^Summarised \d+ earlier step messages of this run to stay inside the context window, about [\d,]+ tokens less in every following step\./);
    expect(state).toMatchObject({ count: 1, failures: 0, lastLength: outcome.messages.length });
  });

  it("leaves a history under the threshold alone", async () => {
    const outcome = await compactMidRun({ ...base, messages: runHistory(5), state: newMidRunState(), client: scripted([]).client });
    expect(outcome).toMatchObject({ compacted: false, decision: "below" });
  });

  it("warns once on failure, waits 6 messages before trying again and gives up after two failures", async () => {
    conversation.messages = [answer];
    const model = scripted([new Error("HTTP 500: busy"), new Error("HTTP 500: busy")]);
    const state = newMidRunState();
    const run = (steps: number) => compactMidRun({ ...base, messages: runHistory(steps), state, client: model.client });

    expect((await run(20)).decision).toBe("failed");
    expect((await run(21)).decision).toBe("cooldown");
    expect((await run(23)).decision).toBe("failed");
    expect((await run(30)).decision).toBe("gave-up");
    const warnings = conversation.messages.filter((m) => m.notice === "warn");
    expect(warnings.map((m) => m.content)).toEqual([MID_RUN_FAILED_TEXT]);
    expect(model.prompts).toHaveLength(2);
  });
});

describe("automatic compaction before a turn", () => {
  function longConversation(): void {
    conversation.messages = Array.from({ length: 10 }, (_, n) => ({
      id: `m${n}`,
      role: n % 2 ? "assistant" : "user",
      content: `${n % 2 ? "Answer" : "Question"} ${n} ` + "words and more words ".repeat(1500),
      timestamp: n,
    }));
  }

  it("compacts a conversation over the threshold and says so before the turn's message", async () => {
    longConversation();
    const outcome = await autoCompactIfNeeded({ conversationId: "run", model: "openai::m", window: 32_768, measured: true, noticeBefore: "m9", client: scripted([SUMMARY]).client });
    expect(outcome.check.decision).toBe("over");
    expect(outcome.result?.ok).toBe(true);
    const notice = conversation.messages[9];
    expect(notice).toMatchObject({ role: "system", notice: "info", id: `autocompact-ok-${conversation.compactions![0].id}` });
    expect(notice.content).toMatch(/^Summarised \d+ earlier messages?, about/);
    expect(conversation.compactions![0].trigger).toBe("auto");
  });

  it("adds a warning when the summary could not be written", async () => {
    longConversation();
    await autoCompactIfNeeded({ conversationId: "run", model: "openai::m", window: 32_768, measured: true, client: scripted([new Error("boom")]).client });
    const notice = conversation.messages[conversation.messages.length - 1];
    expect(notice.id).toMatch(/^autocompact-fail-\d+$/);
    expect(notice).toMatchObject({
      notice: "warn",
      content:
        "Auto-compaction did not go through. The summary could not be written, so nothing changed. Older turns still get shortened automatically when the context fills up.",
    });
  });
});

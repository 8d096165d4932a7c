// Answers drawn from the conversation's documents name them: the send
// pipeline against the OpenAI-compatible stand-in records the documents whose
// passages went with the question, and the message list shows them.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { useRagStore, type DocumentChunk, type DocumentMeta } from "../../documents";
import { useModelStore } from "../../models";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { resetClientHooks, resetSendLadderMemory, setClientHooks, setProviderDirectory } from "../clients";
import { useChatStore } from "../store";
import { MessageList } from "../view/MessageList";
import { resetTurnsForTests, sendMessage } from ".";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ROUTE = "/v1/chat/completions";
const answer = { pieces: [sse({ choices: [{ index: 0, delta: { content: "Tuesday." } }] }), sse({ choices: [{ index: 0, delta: {}, finish_reason: "stop" }] }), "data: [DONE]\n\n"], type: "text/event-stream" };
const CASES = { docs: { [ROUTE]: { steps: [answer, answer, answer] } } };

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  setClientHooks({ ensureEngineModel: async () => {} });
  setProviderDirectory(standinProviderDirectory(server));
  useChatStore.setState({ conversations: [], activeConversationId: null });
  useRagStore.setState({ documents: {}, chunks: [], ragEnabled: {} });
});
afterEach(() => {
  setProviderDirectory(null);
  resetClientHooks();
  resetSendLadderMemory();
  resetBridgeForTests();
  resetTurnsForTests();
  vi.restoreAllMocks();
});

const MODEL = "openai:docs::m";

// A conversation with a schedule (six passages about the meeting) and an
// unrelated recipe (one passage); only five passages go with a question.
function conversationWithDocuments(enabled: boolean): string {
  useModelStore.setState({ activeModel: MODEL, models: [] });
  const id = useChatStore.getState().createConversation(MODEL, "", "kh");
  useChatStore.getState().setActiveConversation(id);
  const doc = (docId: string, name: string, count: number): DocumentMeta => ({ id: docId, name, type: name.split(".").pop()!, size: 1, addedAt: 0, chunkCount: count });
  const chunk = (docId: string, index: number, content: string): DocumentChunk => ({ id: `${docId}-${index}`, documentId: docId, content, embedding: [], index });
  useRagStore.setState({
    documents: { [id]: [doc("plan", "schedule.pdf", 6), doc("soup", "recipe.txt", 1)] },
    chunks: [...Array.from({ length: 6 }, (_, index) => chunk("plan", index, `the team meeting moves to tuesday, note ${index}`)), chunk("soup", 0, "simmer onions slowly")],
    ragEnabled: { [id]: enabled },
  });
  return id;
}

const lastAssistant = (id: string) => useChatStore.getState().conversations.find((entry) => entry.id === id)!.messages.filter((message) => message.role === "assistant").at(-1)!;

describe("sources of an answer", () => {
  it("records the documents whose passages were sent, and the list shows them under the answer", async () => {
    const id = conversationWithDocuments(true);
    await sendMessage({ text: "When is the team meeting?" });
    const reply = lastAssistant(id);
    expect(reply).toMatchObject({ content: "Tuesday.", sources: ["schedule.pdf"] });
    const requests = (await server.requests("docs")).filter((request) => request.event === "request");
    const system = (requests.at(-1)!.body as { messages: { role: string; content: string }[] }).messages[0];
    expect(system.content).toContain("[Source 5]");

    const host = document.createElement("div");
    const root = createRoot(host);
    const conversation = useChatStore.getState().conversations.find((entry) => entry.id === id)!;
    act(() => root.render(<MessageList conversation={conversation} actions={{ regenerate: async () => false, editAndResend: async () => false, isGenerating: false }} />));
    const shown = [...host.querySelectorAll("[data-testid=message-sources]")].map((node) => node.textContent);
    act(() => root.unmount());
    expect(shown).toEqual(["Sources: schedule.pdf"]);
  });

  it("names nothing when the conversation's documents are off", async () => {
    const id = conversationWithDocuments(false);
    await sendMessage({ text: "When is the team meeting?" });
    expect(lastAssistant(id).content).toBe("Tuesday.");
    expect(lastAssistant(id).sources).toBeUndefined();
  });
});

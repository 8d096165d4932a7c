// One chat request to the active chat model, carried by the real
// OpenAI-compatible client to the scripted chat stand-in: what goes on the
// wire, the streamed text that comes back, the time limit, a cancel, and a
// second local request waiting for the lane.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { sse, standinProviderDirectory, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import type { ModelRecord } from "../../models/types";
import { resetLaneForTests } from "../lane";
import { activeChatProvider, ChatRequestTimeoutError, chatModelDisplayName, setActiveChatDepsForTests } from "./active_chat_provider";
import { resetClientHooks, setClientHooks } from "./hooks";
import { setProviderDirectory } from "./registry";

const ROUTE = "/v1/chat/completions";
const piece = (content: string) => sse({ choices: [{ index: 0, delta: { content } }] });
const CASES: Record<string, unknown> = {
  answer: { [ROUTE]: { steps: [{ pieces: [piece("A tabby "), piece("cat"), "data: [DONE]\n\n"] }] } },
  stall: { [ROUTE]: { steps: [{ pieces: [piece("A tab")], then: "stall" }] } },
  broken: { [ROUTE]: { steps: [{ status: 500, json: { error: { message: "the model crashed" } } }] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});

const toggleModel: ModelRecord = { name: "openai:answer::qwen3-8b", model: "qwen3-8b", size: 0, type: "text", thinkMode: "toggle", effortLevels: ["low", "medium", "high"] };

beforeEach(() => {
  setClientHooks({ ensureEngineModel: async () => {}, localEffortKind: async () => "llamacpp", contextWindow: async () => null });
  setProviderDirectory(standinProviderDirectory(server));
  setActiveChatDepsForTests({ activeModel: () => toggleModel.name, record: (key) => (key === toggleModel.name ? toggleModel : undefined), lane: () => "local" });
});

afterEach(() => {
  setActiveChatDepsForTests();
  setProviderDirectory(null);
  resetClientHooks();
  resetBridgeForTests();
  resetLaneForTests();
});

const bodies = async (caseName: string) =>
  (await server.requests(caseName)).filter((r) => r.event === "request" && r.route === ROUTE).map((r) => r.body as Record<string, unknown>);
const request = { system: "You rewrite prompts.", user: "a cat", conversationId: "create::improve-prompt" };

describe("one request to the active chat model", () => {
  it("sends the two messages with the asked options and thinking off, and answers the streamed text", async () => {
    const provider = activeChatProvider()!;
    expect(provider).toMatchObject({ modelKey: toggleModel.name, lane: "local" });
    const text = await provider.complete({ ...request, temperature: 0.4, maxTokens: 1500, reasoningEffort: "low" });

    expect(text).toBe("A tabby cat");
    const [body] = await bodies("answer");
    expect(body).toMatchObject({
      model: "qwen3-8b",
      messages: [
        { role: "system", content: "You rewrite prompts." },
        { role: "user", content: "a cat" },
      ],
      temperature: 0.4,
      max_tokens: 1500,
      chat_template_kwargs: { enable_thinking: false },
    });
  });

  it("the named model rather than the active one; none picked answers null", () => {
    expect(activeChatProvider("openai:other::m")?.modelKey).toBe("openai:other::m");
    setActiveChatDepsForTests({ activeModel: () => null });
    expect(activeChatProvider()).toBeNull();
  });

  it("a model that does not answer in time fails with the time-limit sentence", async () => {
    const provider = activeChatProvider("openai:stall::m")!;
    await expect(provider.complete({ ...request, timeoutMs: 300 })).rejects.toEqual(new ChatRequestTimeoutError(300));
    expect(new ChatRequestTimeoutError(90_000).message).toBe("The chat model did not answer within 90 seconds.");
  });

  it("a cancel ends the request with an abort; a server failure is thrown as it is", async () => {
    const controller = new AbortController();
    const pending = activeChatProvider("openai:stall::m")!.complete({ ...request, signal: controller.signal });
    setTimeout(() => controller.abort(), 100);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    await expect(activeChatProvider("openai:broken::m")!.complete(request)).rejects.toThrow(/the model crashed/);
  });

  it("a second local request waits for the first to leave the lane", async () => {
    const controller = new AbortController();
    const first = activeChatProvider("openai:stall::m")!.complete({ ...request, conversationId: "chat-1", signal: controller.signal });
    let secondDone = false;
    const second = activeChatProvider("openai:answer::m")!
      .complete({ ...request, conversationId: "create::improve-prompt" })
      .then((text) => {
        secondDone = true;
        return text;
      });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(secondDone).toBe(false);
    controller.abort();
    await first.catch(() => {});
    expect(await second).toBe("A tabby cat");
  });

  it("a request cancelled or timed out while it waits for the lane ends at once", async () => {
    const sentBefore = (await bodies("answer")).length;
    const holder = new AbortController();
    const first = activeChatProvider("openai:stall::m")!.complete({ ...request, conversationId: "chat-1", signal: holder.signal });
    const controller = new AbortController();
    const waiting = activeChatProvider("openai:answer::m")!.complete({ ...request, signal: controller.signal });
    const timed = activeChatProvider("openai:answer::m")!.complete({ ...request, conversationId: "create::describe-train-photos", timeoutMs: 200 });
    setTimeout(() => controller.abort(), 100);

    await expect(waiting).rejects.toMatchObject({ name: "AbortError" });
    await expect(timed).rejects.toBeInstanceOf(ChatRequestTimeoutError);
    holder.abort();
    await first.catch(() => {});
    expect(await bodies("answer")).toHaveLength(sentBefore);
  });

  it("names a model by its display name, else its id", () => {
    expect(chatModelDisplayName("ollama::llama3.1:8b", { ...toggleModel, displayName: "Llama 3.1 8B" })).toBe("Llama 3.1 8B");
    expect(chatModelDisplayName("openai:lm::qwen3-8b", undefined)).toBe("qwen3-8b");
  });
});

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { getChatAllowance, resetChatAllowance } from "../../cloud";
import { sse, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { CLOUD_SIGNED_OUT_TEXT, CloudClient } from "./cloud";
import { resetClientHooks, setClientHooks } from "./hooks";
import type { StreamChunk } from "./types";

const CHAT = "/api/inference/v1/chat/completions";
const billing = { "x-kh-chat-billing": "flash", "x-kh-flash-remaining": "7" };
const CASES: Record<string, unknown> = {
  cloud: {
    [CHAT]: { steps: [{ headers: billing, pieces: [sse({ choices: [{ delta: { content: "hello" } }] }), "data: [DONE]\n\n"] }] },
    "/api/inference/v1/models": { steps: [{ json: { data: [{ id: "velto-fast", flash: { remaining: 7 } }] } }] },
  },
  busy: {
    [CHAT]: {
      steps: [
        { status: 429, headers: { "Retry-After": "0" }, json: { error: "rate limit exceeded" } },
        { status: 429, headers: { "Retry-After": "0" }, json: { error: "rate limit exceeded" } },
        { status: 429, json: { error: "rate limit exceeded" } },
      ],
    },
  },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});
afterEach(() => {
  resetClientHooks();
  resetBridgeForTests();
  resetChatAllowance();
});

const client = (caseName: string) => new CloudClient({ siteBaseUrl: server.base(caseName) });
async function drain(stream: AsyncGenerator<StreamChunk>): Promise<StreamChunk[]> {
  const chunks: StreamChunk[] = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}
const hi = [{ role: "user" as const, content: "hi" }];

describe("cloud client", () => {
  it("signed out, or the session unreachable, fails before any request", async () => {
    setClientHooks({ getSessionToken: async () => null });
    const signedOut = await drain(client("cloud").chatStream("m", hi)).catch((e) => e);
    expect([signedOut.message, signedOut.code, signedOut.status, signedOut.provider]).toEqual([CLOUD_SIGNED_OUT_TEXT, "signed_out", 401, "re-durer"]);
    setClientHooks({
      getSessionToken: async () => {
        throw new Error("Velto Cloud unreachable, check your connection.");
      },
    });
    const unreachable = await client("cloud").chatWithTools("m", hi, []).catch((e) => e);
    expect([unreachable.message, unreachable.code]).toEqual(["Velto Cloud unreachable, check your connection.", "network"]);
    expect(await server.requests("cloud")).toEqual([]);
  });

  it("streams with the session token, records the allowance and relabels the model list", async () => {
    setClientHooks({ getSessionToken: async () => "session-token-1" });
    const chunks = await drain(client("cloud").chatStream("velto-fast", hi, { conversationId: "conv-1", topK: 40 }));
    expect(chunks.map((c) => c.content ?? c.finishReason)).toEqual(["hello", "stop"]);
    expect(getChatAllowance("conv-1")).toEqual({ billing: "flash", remaining: 7, ok: true });
    const [request] = (await server.requests("cloud")).filter((r) => r.route === CHAT);
    expect(request.headers?.authorization).toBe("Bearer session-token-1");
    expect(request.body).not.toHaveProperty("top_k");
    expect(request.body).not.toHaveProperty("max_tokens");
    expect(await client("cloud").listModels()).toEqual([{ id: "velto-fast", flash: { remaining: 7 }, provider: "re-durer", providerName: "Velto Cloud" }]);
  });

  it("a rate limit says that nothing was charged", async () => {
    setClientHooks({ getSessionToken: async () => "t" });
    const error = await drain(client("busy").chatStream("m", hi)).catch((e) => e);
    expect(error.message).toBe("The server is limiting requests right now. Please wait a moment, then send your message again. Nothing was charged.");
  });
});

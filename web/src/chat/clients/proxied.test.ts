// The clients inside the desktop shell: a real browser host carries their
// streams from loopback stand-ins through its proxy, and an abort reaches the
// stand-in as a closed connection.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { isDesktopShell } from "../../bridge/backend";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../../testing/browser_host";
import { sse, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { AnthropicClient } from "./anthropic";
import { CloudClient } from "./cloud";
import { resetClientHooks, setClientHooks } from "./hooks";
import { OllamaClient } from "./ollama";
import { OpenAICompatibleClient } from "./openai";
import type { ChatClient, StreamChunk } from "./types";

// CI always has the built program; a bare checkout without one skips these.
const RUN = browserHostAvailable() || process.env.CI === "true";

const openaiPieces = [sse({ choices: [{ delta: { content: "via " } }] }), sse({ choices: [{ delta: { content: "proxy" } }] }), "data: [DONE]\n\n"];
const ollamaPieces = [JSON.stringify({ message: { content: "via " }, done: false }) + "\n", JSON.stringify({ message: { content: "proxy" }, done: true, done_reason: "stop" }) + "\n"];
const anthropicPieces = [
  sse({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "via " } }, "content_block_delta"),
  sse({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "proxy" } }, "content_block_delta"),
  sse({ type: "message_stop" }, "message_stop"),
];

interface Kind {
  name: string;
  script: string;
  route: string;
  pieces: string[];
  client(server: ChatStandin, caseName: string): ChatClient;
}

const KINDS: Kind[] = [
  {
    name: "OpenAI-compatible",
    script: "openai/server.py",
    route: "/v1/chat/completions",
    pieces: openaiPieces,
    client: (server, caseName) =>
      new OpenAICompatibleClient({ provider: "openai", providerId: "openai:lab", entryId: "lab", name: "Lab", baseUrl: server.base(caseName, "/v1"), isLocal: true }),
  },
  {
    name: "Ollama",
    script: "ollama/server.py",
    route: "/api/chat",
    pieces: ollamaPieces,
    client: (server, caseName) => new OllamaClient({ baseUrl: () => server.base(caseName) }),
  },
  {
    name: "Anthropic",
    script: "anthropic/server.py",
    route: "/v1/messages",
    pieces: anthropicPieces,
    client: (server, caseName) => new AnthropicClient({ baseUrl: server.base(caseName), apiKey: "sk-ant" }),
  },
  {
    name: "cloud",
    script: "openai/server.py",
    route: "/api/inference/v1/chat/completions",
    pieces: openaiPieces,
    client: (server, caseName) => new CloudClient({ siteBaseUrl: server.base(caseName) }),
  },
];

const hi = [{ role: "user" as const, content: "hi" }];

describe.skipIf(!RUN)("chat clients inside the shell", () => {
  let host: BrowserHost;
  const servers = new Map<string, ChatStandin>();

  beforeAll(async () => {
    host = await startBrowserHost();
    await installHostShell(host);
    for (const kind of KINDS) {
      const cases = {
        answer: { [kind.route]: { steps: [{ pieces: kind.pieces }] } },
        stall: { [kind.route]: { steps: [{ pieces: kind.pieces.slice(0, 1), then: "stall" }] } },
        cut: { [kind.route]: { steps: [{ pieces: kind.pieces.slice(0, 1) }] } },
      };
      servers.set(kind.name, await startChatStandin(kind.script, cases));
    }
    setClientHooks({ getSessionToken: async () => "cloud-token", ensureEngineModel: async () => {} });
  }, 60_000);

  afterAll(async () => {
    resetClientHooks();
    for (const server of servers.values()) await server.stop();
    await host?.stop();
  });

  it("runs with the host's shell globals", () => {
    expect(isDesktopShell()).toBe(true);
  });

  describe.each(KINDS)("$name", (kind) => {
    it("streams through the host's proxy", async () => {
      const server = servers.get(kind.name)!;
      const chunks: StreamChunk[] = [];
      for await (const chunk of kind.client(server, "answer").chatStream("m", hi)) chunks.push(chunk);
      expect(chunks.map((c) => c.content).join("")).toBe("via proxy");
      expect(chunks[chunks.length - 1]).toMatchObject({ done: true, finishReason: "stop" });
      const [request] = (await server.requests("answer")).filter((r) => r.route === kind.route);
      expect(request.headers?.["user-agent"]).toBe("DuvodAV/2.0");
    });

    it("a proxied answer that ends early ends with a disconnect", async () => {
      const chunks: StreamChunk[] = [];
      for await (const chunk of kind.client(servers.get(kind.name)!, "cut").chatStream("m", hi)) chunks.push(chunk);
      expect(chunks.map((c) => c.content ?? c.finishReason)).toEqual(["via ", "disconnect"]);
    });

    it("an abort cancels the proxied stream and the server sees its connection close", async () => {
      const server = servers.get(kind.name)!;
      const controller = new AbortController();
      const seen: StreamChunk[] = [];
      for await (const chunk of kind.client(server, "stall").chatStream("m", hi, { signal: controller.signal })) {
        seen.push(chunk);
        controller.abort();
      }
      expect(seen).toEqual([{ content: "via " }]);
      await expect.poll(async () => (await server.requests("stall")).some((r) => r.event === "closed"), { timeout: 10_000 }).toBe(true);
    });
  });
});

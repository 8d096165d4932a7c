import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CloudChat, modelLabel } from "./cloud_chat";
import { renderMarkdown } from "./markdown";
import { AppRegistry, repoPage, type CloneApp } from "./registry";
import { tellsIn, tellsReport } from "./tells";

describe("markdown", () => {
  it.each([
    ["<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"],
    ["**bold** and `a<b`", "<strong>bold</strong> and <code>a&lt;b</code>"],
    ["one\ntwo", "one<br>two"],
    ["```js\nlet a = '<b>';\n```", "<pre><code>let a = &#39;&lt;b&gt;&#39;;</code></pre>"],
    ["# Heading [link](javascript:x) _em_", "# Heading [link](javascript:x) _em_"],
  ])("renders %j", (source, html) => {
    expect(renderMarkdown(source)).toBe(html);
  });
});

describe("Humanizer phrases", () => {
  it("finds stock phrases as lower-case substrings, the curly apostrophe too", () => {
    expect(tellsIn("Let us DELVE into the rich tapestry. It’s important to note this.")).toEqual(["delve", "tapestry", "it's important to note", "rich tapestry"]);
    expect(tellsIn("Plain words.")).toEqual([]);
  });

  it.each([
    ["Plain words.", "Plain.", "No common stock phrases in your draft. The rewrite focused on rhythm and word choice."],
    ["We delve, moreover.", "We dig in.", "Stock phrases spotted in your draft: delve, moreover\nNone left in the rewrite."],
    ["We delve, moreover.", "Moreover, we dig.", "Stock phrases spotted in your draft: delve, moreover\nStill present: moreover"],
  ])("reports %j rewritten as %j", (draft, rewrite, report) => {
    expect(tellsReport(draft, rewrite)).toBe(report);
  });
});

describe("app registry", () => {
  const app = (id: string, group?: string, repo?: string): CloneApp => ({ id, name: id, about: `about ${id}`, group, repo, open: () => {} });

  it("orders by group, the chat clones in their own order, switched-off apps left out of the list only", () => {
    const registry = new AppRegistry();
    registry.register([app("grok"), app("zzz", "Fun and games"), app("claude"), app("answer"), app("odd", "Nowhere"), app("chatgpt"), app("claude", "Careers")]);
    expect(registry.list().map((a) => [a.id, a.group])).toEqual([
      ["chatgpt", "Chat clones"],
      ["claude", "Chat clones"],
      ["grok", "Chat clones"],
      ["answer", "Research and notes"],
      ["zzz", "Fun and games"],
      ["odd", "More"],
    ]);
    registry.setSwitches({ disabled: ["claude", 5] });
    expect(registry.list().map((a) => a.id)).not.toContain("claude");
    expect(registry.catalog().map((a) => a.id)).toContain("claude");
    expect(registry.open("claude", document.createElement("div"))).toBe(false);
    expect(registry.open("grok", document.createElement("div"))).toBe(true);
  });

  it("aborts the open app's work on close", () => {
    const registry = new AppRegistry();
    let signal: AbortSignal | null = null;
    registry.register([{ id: "a", name: "A", about: "", open: (_into, ctx) => void (signal = ctx.signal) }]);
    registry.open("a", document.createElement("div"));
    registry.close();
    expect(signal!.aborted).toBe(true);
  });

  it.each([
    ["owner/name", "https://github.com/owner/name"],
    ["my.org/tool-1", "https://github.com/my.org/tool-1"],
    ["https://github.com/a/b", null],
    ["a/b/c", null],
    [undefined, null],
  ])("links the repo %j", (repo, page) => {
    expect(repoPage(repo)).toBe(page);
  });
});

// The cloud inference API on loopback.
let server: Server;
let api = "";
let answer: { status: number; body: string; type?: string };
let seen: Array<{ path: string; app: unknown; body: string }>;

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      seen.push({ path: req.url ?? "", app: req.headers["x-velto-app"], body });
      res.writeHead(answer.status, { "content-type": answer.type ?? "application/json" });
      res.end(answer.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  api = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  seen = [];
});

describe("cloud chat", () => {
  const chat = (asks = { n: 0 }) => new CloudChat({ session: () => ({ api, token: "t" }), askForSession: () => (asks.n += 1) });

  it("lists the models once, marked as the apps' requests", async () => {
    answer = { status: 200, body: '{"data":[{"id":"org/model-a"},{"id":"b"},{}]}' };
    const c = chat();
    expect(await c.listModels()).toEqual(["org/model-a", "b"]);
    await c.listModels();
    expect(seen).toEqual([{ path: "/api/inference/v1/models", app: "apps", body: "" }]);
    expect(modelLabel("org/model-a")).toBe("model-a");
  });

  it("streams server-sent pieces and reports the text so far", async () => {
    answer = {
      status: 200,
      type: "text/event-stream",
      body: 'data: {"choices":[{"delta":{"content":"Hel"}}]}\n\ndata: {"choices":[{"delta":{"content":"lo"}}]}\n\ndata: [DONE]\n\n',
    };
    const texts: string[] = [];
    expect(await chat().stream("m", [{ role: "user", content: "hi" }], (t) => texts.push(t))).toBe("Hello");
    expect(texts).toEqual(["Hel", "Hello"]);
    expect(JSON.parse(seen[0].body)).toEqual({ model: "m", messages: [{ role: "user", content: "hi" }], stream: true });
  });

  it.each([
    [402, '{"error":{"message":"Out of cores today."}}', "Out of cores today."],
    [402, "", "You are out of Velta-Cores. Play with Velto the pet to earn more."],
    [429, "{}", "Velto Cloud is busy. Wait a minute and try again."],
    [500, "x".repeat(300), "x".repeat(220)],
    [404, "", "Error 404"],
  ])("status %i fails with its text", async (status, body, text) => {
    answer = { status, body };
    await expect(chat().single("m", [])).rejects.toThrow(text);
  });

  it("a 401 asks the App for a session and says to sign in", async () => {
    answer = { status: 401, body: "{}" };
    const asks = { n: 0 };
    await expect(chat(asks).single("m", [])).rejects.toThrow("Sign in to Velto AI first.");
    expect(asks.n).toBe(1);
  });
});

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { StudioPage, TAB_STORAGE } from "../page/studio_page";
import { cloneTab } from "./clone_tab";
import { answerHtml } from "./chat_app";

// The App as the page's parent (a same-origin window that records posts and
// lends the keychain), and the maker's cloud on loopback: the profile, the
// models, the streamed answer and the Brave relay.
let parentFrame: HTMLIFrameElement;
let toParent: Array<{ type: string; [key: string]: unknown }>;
let keychain: Map<string, string>;
let server: Server;
let api = "";
let me: object;
let chatBodies: Array<{ messages: Array<{ role: string; content: string }> }>;
let braveResults: object[];

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      res.setHeader("access-control-allow-origin", "*");
      if (req.url === "/api/me") return void res.end(JSON.stringify(me));
      if (req.url === "/api/inference/v1/models") return void res.end('{"data":[{"id":"cloud/free-1"}]}');
      if (req.url === "/api/inference/v1/chat/completions") {
        const request = JSON.parse(body);
        chatBodies.push(request);
        if (request.stream === false) return void res.end('{"choices":[{"message":{"content":"**♨️ Steam**"}}]}');
        res.setHeader("content-type", "text/event-stream");
        if (body.includes("slow answer")) {
          // A first piece, then nothing until the client gives up.
          res.write('data: {"choices":[{"delta":{"content":"Partial draft"}}]}\n\n');
          return void setTimeout(() => res.end("data: [DONE]\n\n"), 5000);
        }
        return void res.end('data: {"choices":[{"delta":{"content":"Foxes are canids [1]."}}]}\n\ndata: [DONE]\n\n');
      }
      if (req.url?.startsWith("/api/studio/brave/res/v1/web/search?q=")) return void res.end(JSON.stringify({ web: { results: braveResults } }));
      res.statusCode = 404;
      res.end("{}");
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  api = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let root: HTMLElement;
const realFetch = globalThis.fetch;
let wikipediaAsked: string[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(TAB_STORAGE, "clone");
  me = { clone: { enabled: true, disabled: [] } };
  chatBodies = [];
  braveResults = [];
  toParent = [];
  wikipediaAsked = [];
  keychain = new Map();
  parentFrame = document.createElement("iframe");
  document.body.appendChild(parentFrame);
  const parentWin = parentFrame.contentWindow as Window & { __veltoStudioKeys?: unknown };
  vi.spyOn(parentWin, "postMessage").mockImplementation(((message: never) => toParent.push(message)) as never);
  parentWin.__veltoStudioKeys = {
    get: async (s: string) => keychain.get(s) ?? null,
    set: async (s: string, v: string) => void keychain.set(s, v),
    remove: async (s: string) => void keychain.delete(s),
  };
  Object.defineProperty(window, "parent", { value: parentWin, configurable: true });
  // Wikipedia is outside: its answers are stubbed, the cloud's go to loopback.
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    if (url.startsWith("https://en.wikipedia.org/")) {
      wikipediaAsked.push(url);
      const pages = { "9": { index: 1, title: "Red fox", extract: "The red fox is the largest of the true foxes.", fullurl: "https://en.wikipedia.org/wiki/Red_fox" } };
      return Promise.resolve(new Response(JSON.stringify({ query: { pages } })));
    }
    return realFetch(input, init);
  });
  root = document.createElement("div");
  document.body.appendChild(root);
});

afterEach(() => {
  Object.defineProperty(window, "parent", { value: window, configurable: true });
  vi.unstubAllGlobals();
  parentFrame.remove();
  root.remove();
});

async function until(check: () => boolean) {
  for (let i = 0; i < 300 && !check(); i += 1) await new Promise((r) => setTimeout(r, 10));
  expect(check()).toBe(true);
}

let lastTab: ReturnType<typeof cloneTab>;
const cloneCatalogIds = (_page: StudioPage) => lastTab.registry.catalog().map((a) => a.id);

async function openStudio() {
  lastTab = cloneTab();
  const page = new StudioPage(root, localStorage, lastTab);
  await page.start();
  window.dispatchEvent(new MessageEvent("message", { data: { type: "velto-auth", api, token: "tok" }, source: window.parent, origin: location.origin }));
  return page;
}

const searchLabel = () => root.querySelector<HTMLInputElement>('input[type="search"]')?.placeholder;

async function openApp(id: string) {
  await until(() => !!root.querySelector(`[data-app="${id}"] button`));
  root.querySelector<HTMLButtonElement>(`[data-app="${id}"] button`)!.click();
  await until(() => !!root.querySelector<HTMLSelectElement>('select[aria-label="Model"] option[value="cloud/free-1"]'));
}

function type(text: string) {
  const composer = root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Message"]')!;
  composer.value = text;
  composer.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
}

function chooseSearch() {
  const mode = root.querySelector<HTMLSelectElement>('select[aria-label="Mode"]')!;
  mode.value = "2";
  mode.dispatchEvent(new Event("change"));
}

describe("Clone tab", () => {
  it("counts the listed apps, and a switched-off app drops out of the shelf and the count", async () => {
    const page = await openStudio();
    await until(() => searchLabel() === "Search 100 tools");
    expect(root.querySelector('[data-app="grok"]')).not.toBeNull();
    me = { clone: { enabled: true, disabled: ["grok"] } };
    await page.loadProfile(true);
    expect(searchLabel()).toBe("Search 99 tools");
    expect(root.querySelector('[data-app="grok"]')).toBeNull();
    expect(cloneCatalogIds(page)).toContain("grok");
  });

  it("a search chat answers from Wikipedia sources, cited as links", async () => {
    await openStudio();
    await openApp("chatgpt");
    chooseSearch();
    type("Tell me about red foxes");
    await until(() => !!root.querySelector(".msg.assistant a"));
    expect(wikipediaAsked).toHaveLength(1);
    const link = root.querySelector<HTMLAnchorElement>(".msg.assistant a")!;
    expect(link.href).toBe("https://en.wikipedia.org/wiki/Red_fox");
    const system = chatBodies[0].messages[0].content;
    expect(system).toContain("[1] Red fox (en.wikipedia.org)");
    expect(chatBodies[0].messages.at(-1)).toEqual({ role: "user", content: "Tell me about red foxes" });
    expect(toParent.at(-1)).toMatchObject({ type: "velto-ext-chat" });
  });

  it("with a Brave key saved, search goes through Brave, and a javascript: address stays text", async () => {
    keychain.set("brave", "br-1");
    braveResults = [{ title: "<b>Fox</b> facts", description: "All about foxes.", url: "javascript:alert(document.cookie)" }];
    await openStudio();
    await openApp("chatgpt");
    chooseSearch();
    type("fox facts");
    await until(() => root.querySelector(".msg.assistant")?.textContent === "Foxes are canids [1].");
    expect(wikipediaAsked).toEqual([]);
    expect(root.querySelector(".msg.assistant a")).toBeNull();
    expect(chatBodies[0].messages[0].content).toContain("[1] Fox facts ()");
  });

  it("\"//VELTO \" summons the companion and sends nothing to the model", async () => {
    await openStudio();
    await openApp("claude");
    toParent = [];
    type("//VELTO ");
    expect(toParent.map((m) => m.type)).toEqual(["velto-ext-chat", "velto-cmd"]);
    expect(toParent[1]).toMatchObject({ cmd: "summon" });
    type("  //veltoPersona");
    expect(toParent.at(-1)).toMatchObject({ type: "velto-cmd", cmd: "persona" });
    await new Promise((r) => setTimeout(r, 50));
    expect(chatBodies).toEqual([]);
  });
});

describe("Claude-style extras", () => {
  it("sends the open project's context and an attached file, and refuses a file over 400 KB", async () => {
    localStorage.setItem("velto-claude-projects", JSON.stringify([{ id: "p1", name: "Garden", instructions: "Be brief.", knowledge: [{ name: "plan.txt", text: "Tomatoes by the wall." }] }]));
    localStorage.setItem("velto-claude-project", "p1");
    await openStudio();
    await openApp("claude");
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Attach files"]')!;
    Object.defineProperty(input, "files", {
      value: [new File(["x".repeat(400 * 1024 + 1)], "huge.log"), new File(["soil: clay"], "soil.txt")],
      configurable: true,
    });
    input.dispatchEvent(new Event("change"));
    await until(() => !!root.querySelector(".attachments .chip"));
    expect(root.querySelector(".chat-main > .status")!.textContent).toBe("huge.log is over 400 KB.");
    type("What should I plant?");
    await until(() => chatBodies.length === 1);
    const [system, user] = [chatBodies[0].messages[0].content, chatBodies[0].messages.at(-1)!.content];
    expect(system).toContain("\n\nPROJECT: Garden\n\nProject instructions (follow these in every reply):\nBe brief.\n\n--- plan.txt ---\nTomatoes by the wall.");
    expect(user).toBe("What should I plant?\n\nAttached file soil.txt:\n```\nsoil: clay\n```");
    expect(root.querySelector(".attachments .chip")).toBeNull();
  });
});

describe("answer engine", () => {
  it("refuses a short question, then lists Wikipedia sources and streams a cited answer", async () => {
    await openStudio();
    await openApp("answer");
    const ask = root.querySelector<HTMLInputElement>('input[aria-label="Question"]')!;
    const go = [...root.querySelectorAll("button")].find((b) => b.textContent === "Search and answer")!;
    ask.value = "ok";
    go.click();
    expect(root.querySelector(".app-body .status")!.textContent).toBe("Ask a question first.");
    const source = root.querySelector<HTMLSelectElement>('select[aria-label="Sources"]')!;
    source.value = "brave";
    source.dispatchEvent(new Event("change"));
    ask.value = "What is a red fox?";
    go.click();
    expect(root.querySelector(".app-body .status")!.textContent).toBe("Add your Brave Search key below, or switch to Wikipedia.");
    expect(root.querySelector('.app-body [data-service="brave"]')).not.toBeNull();
    source.value = "wiki";
    source.dispatchEvent(new Event("change"));
    go.click();
    await until(() => !!root.querySelector(".answer a"));
    expect(root.querySelector<HTMLAnchorElement>(".sources a")!.href).toBe("https://en.wikipedia.org/wiki/Red_fox");
    expect(chatBodies[0].messages[1].content).toMatch(/^Question: What is a red fox\?\n\nSources:\n\[1\] Red fox/);
  });
});

describe("Infinite Craft", () => {
  it("the same pair twice, in either order, asks the model once", async () => {
    await openStudio();
    await openApp("infinite-craft");
    const item = (name: string) => [...root.querySelectorAll<HTMLButtonElement>(".craft-items button")].find((b) => b.textContent!.endsWith(name))!;
    const status = () => root.querySelector(".app-body .status")!.textContent;
    item("Water").click();
    item("Fire").click();
    await until(() => status()!.startsWith("New: "));
    item("Fire").click();
    item("Water").click();
    await until(() => status()!.startsWith("You got "));
    expect(chatBodies).toHaveLength(1);
  });
});

describe("model tools", () => {
  it("asks for the first text field, then streams the answer with the shared role text and the tool's message", async () => {
    await openStudio();
    await openApp("flashcards");
    const go = [...root.querySelectorAll<HTMLButtonElement>(".app-body button")].find((b) => b.textContent === "Create")!;
    go.click();
    expect(root.querySelector(".app-body .status")!.textContent).toBe('Fill in "Notes or topic" first.');
    root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Notes or topic"]')!.value = "Photosynthesis";
    go.click();
    await until(() => [...root.querySelectorAll(".app-body button")].some((b) => b.textContent === "Download CSV"));
    expect(chatBodies[0].messages[0].content).toMatch(/^You are an expert, practical assistant\. .*Write flashcards/);
    expect(chatBodies[0].messages[1].content).toBe("Make 10 flashcards at University level from this:\nPhotosynthesis");
    expect(JSON.parse(localStorage.getItem("velto-tool-flashcards")!)).toEqual({ notes: "Photosynthesis", n: "10", level: "University" });
  });
});

describe("model tools: the shared runner", () => {
  const buttons = () => [...root.querySelectorAll<HTMLButtonElement>(".app-body button")];
  const button = (label: string) => buttons().find((b) => b.textContent === label)!;

  it("a tool whose first field is a select runs without typed input, its message built from the filled fields", async () => {
    await openStudio();
    await openApp("speech");
    button("Create").click();
    await until(() => buttons().some((b) => b.textContent === "Copy"));
    expect(chatBodies[0].messages[1].content).toBe("Write a speech.\nOccasion: Wedding\nLength: 3 minutes\nTone: Warm");
    expect(buttons().some((b) => b.textContent === "Download CSV")).toBe(false);
  });

  it("stopping a run keeps the partial answer with its actions", async () => {
    await openStudio();
    await openApp("explain");
    root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Code"]')!.value = "slow answer please";
    button("Explain").click();
    await until(() => root.querySelector(".app-body .answer")?.textContent === "Partial draft");
    button("Stop").click();
    await until(() => buttons().some((b) => b.textContent === "Copy"));
    expect(root.querySelector(".app-body .answer")!.textContent).toBe("Partial draft");
    expect(button("Explain")).toBeDefined();
  });

  it("the file loader refuses a file over 400 KB and keeps the first 6000 characters of another", async () => {
    await openStudio();
    await openApp("contract");
    const input = root.querySelector<HTMLInputElement>('input[aria-label="Load a text file"]')!;
    const area = root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Contract or terms"]')!;
    const load = (file: File) => {
      Object.defineProperty(input, "files", { value: [file], configurable: true });
      input.dispatchEvent(new Event("change"));
    };
    load(new File(["x".repeat(400 * 1024 + 1)], "big.txt", { type: "text/plain" }));
    await until(() => root.querySelector(".app-body .status")!.textContent === "That file is over 400 KB. Paste the part you need instead.");
    expect(area.value).toBe("");
    load(new File(["y".repeat(7000)], "terms.md"));
    await until(() => area.value.length === 6000);
  });
});

describe("answer html", () => {
  it.each([
    ["see [1] and [2]", [{ title: "a", url: "https://a.example/x?y=1&z=\"2\"", text: "", site: "a.example" }], 'see <a href="https://a.example/x?y=1&amp;z=&quot;2&quot;" target="_blank" rel="noopener noreferrer">[1]</a> and [2]'],
    ["[1]", [{ title: "a", url: "data:text/html,hi", text: "", site: "" }], "[1]"],
    ["<script>x</script>", [], "&lt;script&gt;x&lt;/script&gt;"],
  ])("%j", (text, sources, html) => {
    expect(answerHtml(text, sources)).toBe(html);
  });
});

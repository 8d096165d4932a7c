// Chats through the real interface and the real backend: the Ollama stand-in
// holding its stream half-way, the built-in engine with a tiny model, and the
// chat coming back from the store backup in a fresh browser profile. This
// file starts a real engine (fixed ports), so it runs in the one-worker project.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { SETTINGS_VERSION } from "../src/stores/settings_repair";
import { REPO_ROOT, startStandin, type Standin } from "../src/testing/standin";
import { expect, freshProfile, invoke, test, VELTO, type VeltoHost } from "./fixtures";

const COMPOSER = "Ask Velto AI anything";
const PROXY_USER_AGENT = "DuvodAV/2.0";
const TAGS = {
  models: [
    { name: "llama-e2e:1b", model: "llama-e2e:1b", size: 4096, digest: "d1", details: { parameter_size: "1B", quantization_level: "Q4_0" } },
    { name: "qwen-e2e:0.5b", model: "qwen-e2e:0.5b", size: 2048, digest: "d2", details: { parameter_size: "0.5B", quantization_level: "Q4_0" } },
  ],
};
const PIECES = ["The quick ", "brown fox", " jumps over", " the lazy dog."];
const FULL_ANSWER = PIECES.join("");

interface LogEntry {
  method?: string;
  path?: string;
  body?: string;
  headers?: Record<string, string>;
  event?: string;
}

interface StoredMessage {
  role: string;
  content: string;
  finishReason?: string;
}

interface StoredConversation {
  id: string;
  title?: string;
  messages: StoredMessage[];
}

function ndjsonLines(model: string): unknown[] {
  const line = (content: string) => ({ model, created_at: "2026-01-01T00:00:00Z", message: { role: "assistant", content }, done: false });
  return [
    ...PIECES.map(line),
    { model, created_at: "2026-01-01T00:00:01Z", message: { role: "assistant", content: "" }, done: true, done_reason: "stop", prompt_eval_count: 7, eval_count: 4 },
  ];
}

// The Ollama stand-in, scripted through a file in its own folder.
class OllamaStandin {
  private readonly dir = mkdtempSync(join(tmpdir(), "velto-ollama-e2e-"));
  private readonly scriptFile = join(this.dir, "script.json");
  server!: Standin;

  async start(holdAfter: number | null): Promise<void> {
    const chat: Record<string, unknown> = { lines: ndjsonLines("llama-e2e:1b") };
    if (holdAfter !== null) chat.hold_after = holdAfter;
    writeFileSync(this.scriptFile, JSON.stringify({ tags: TAGS, chat }));
    this.server = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: this.scriptFile, STANDIN_OWNER_PID: String(process.pid) } });
  }

  async log(): Promise<LogEntry[]> {
    return (await (await fetch(this.server.url + "/__log")).json()) as LogEntry[];
  }

  async requests(path: string): Promise<LogEntry[]> {
    return (await this.log()).filter((entry) => entry.path === path && entry.method !== undefined);
  }

  async release(): Promise<void> {
    await fetch(this.server.url + "/__release", { method: "POST" });
  }

  async stop(): Promise<void> {
    await this.server?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// Persisted stores written before the interface loads (only on the first load,
// so the interface's own later writes stand).
async function seedStores(page: Page, stores: Record<string, unknown>): Promise<void> {
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("e2e-seeded")) return;
    sessionStorage.setItem("e2e-seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value));
  }, stores);
}

function ollamaProviderStore(baseUrl: string): unknown {
  return { state: { providers: { ollama: { id: "ollama", name: "Ollama", enabled: true, baseUrl, apiKey: "", isLocal: true } } }, version: 2 };
}

async function openApp(page: Page, velto: VeltoHost): Promise<void> {
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
}

// Opens the picker, checks the listed rows and picks one.
async function pickModel(page: Page, name: string, listed: string[] = [name]): Promise<void> {
  const picker = page.locator("[data-kh-model-picker]");
  await picker.locator("button[aria-haspopup=listbox]").click();
  for (const row of listed) await expect(picker.locator(`[data-model="${row}"]`)).toBeVisible({ timeout: 20_000 });
  await picker.locator(`[data-model="${name}"]`).click();
}

async function typeAndSend(page: Page, text: string): Promise<void> {
  const composer = page.getByPlaceholder(COMPOSER);
  await composer.fill(text);
  await composer.press("Enter");
}

function lastAnswer(page: Page) {
  return page.locator('[data-testid="message"][data-role="assistant"]').last().locator('[data-testid="message-text"]');
}

// The chat store's conversations as the interface saved them in its database.
async function storedConversations(page: Page): Promise<StoredConversation[]> {
  const raw = await page.evaluate(
    () =>
      new Promise<unknown>((resolve, reject) => {
        const opening = indexedDB.open("velto-ai-store");
        opening.onerror = () => reject(opening.error);
        opening.onsuccess = () => {
          const db = opening.result;
          if (!db.objectStoreNames.contains("kv")) {
            db.close();
            resolve(null);
            return;
          }
          const read = db.transaction("kv", "readonly").objectStore("kv").get("chat-conversations");
          read.onerror = () => reject(read.error);
          read.onsuccess = () => {
            db.close();
            resolve(read.result ?? null);
          };
        };
      }),
  );
  const envelope = (typeof raw === "string" ? JSON.parse(raw) : raw) as { state?: { conversations?: StoredConversation[] } } | null;
  return envelope?.state?.conversations ?? [];
}

async function storedAnswer(page: Page, question: string): Promise<StoredMessage | undefined> {
  for (const conversation of await storedConversations(page)) {
    const at = conversation.messages.findIndex((message) => message.role === "user" && message.content.includes(question));
    if (at >= 0) return conversation.messages.slice(at + 1).find((message) => message.role === "assistant");
  }
  return undefined;
}

// Starts the host with the stand-in as the backend's Ollama address and the
// provider store enabling Ollama, and picks the stand-in's first model.
async function chatWithOllama(page: Page, velto: VeltoHost, ollama: OllamaStandin, question: string): Promise<void> {
  await velto.start({ onboardingDone: true });
  await seedStores(page, { "kh-providers": ollamaProviderStore(ollama.server.url) });
  await openApp(page, velto);
  await invoke(page, "set_ollama_host", { host: ollama.server.url });
  await page.reload();
  await expect(page.locator("#kh-app")).toBeVisible();

  await pickModel(page, "llama-e2e:1b", ["llama-e2e:1b", "qwen-e2e:0.5b"]);
  await expect
    .poll(async () => (await ollama.requests("/api/generate")).map((entry) => JSON.parse(entry.body ?? "{}").model), { timeout: 20_000 })
    .toContain("llama-e2e:1b");
  await typeAndSend(page, question);
}

test.describe("chat through the backends", () => {
  test("the Ollama stand-in: listed, loaded, asked through the proxy, partial answer while held, full text after", async ({ velto, page }) => {
    const ollama = new OllamaStandin();
    try {
      await ollama.start(2);
      const question = "Which animal jumps?";
      await chatWithOllama(page, velto, ollama, question);

      await expect.poll(async () => (await ollama.requests("/api/chat")).length, { timeout: 20_000 }).toBe(1);
      const [request] = await ollama.requests("/api/chat");
      const body = JSON.parse(request.body ?? "{}");
      expect(request.method).toBe("POST");
      expect(request.headers?.["user-agent"]).toBe(PROXY_USER_AGENT);
      expect(body).toMatchObject({ model: "llama-e2e:1b", stream: true, keep_alive: "30m" });
      expect(JSON.stringify(body.messages)).toContain(question);

      const answer = lastAnswer(page);
      await expect(answer).toHaveText("The quick brown fox");
      await ollama.release();
      await expect(answer).toHaveText(FULL_ANSWER);
      await expect.poll(async () => (await storedAnswer(page, question))?.content, { timeout: 15_000 }).toBe(FULL_ANSWER);
      await expect(page.getByRole("button", { name: "Send", exact: true })).toBeVisible();
      await expect(answer).toHaveText(FULL_ANSWER);
    } finally {
      await ollama.stop();
    }
  });

  test("the built-in engine: a picked tiny model answers until the token limit", async ({ velto, page }) => {
    test.setTimeout(180_000);
    await velto.start({ onboardingDone: true });
    const models = join(velto.backupDir, "models");
    mkdirSync(models, { recursive: true });
    execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), join(models, "tiny-e2e.gguf"), "--never-ends-early"]);
    await seedStores(page, { "chat-settings": { state: { settings: { maxTokens: 8, appMode: "local" } }, version: SETTINGS_VERSION } });
    await openApp(page, velto);

    await pickModel(page, "openai::tiny-e2e");
    const question = "Say something";
    await typeAndSend(page, question);

    await expect.poll(async () => (await storedAnswer(page, question))?.finishReason, { timeout: 120_000 }).toBe("length");
    const stored = (await storedAnswer(page, question))!;
    expect(stored.content.trim()).not.toBe("");
    expect(stored.content).not.toMatch(/^Error|HTTP 400|token limit|Connection failed|could not/);
    await expect(lastAnswer(page)).not.toHaveText("");
  });

  test("a chat reaches the backup file and comes back in a fresh profile", async ({ velto, page, browser }) => {
    const ollama = new OllamaStandin();
    try {
      await ollama.start(null);
      const question = "Remember the fox?";
      await chatWithOllama(page, velto, ollama, question);
      await expect(lastAnswer(page)).toHaveText(FULL_ANSWER);

      const backup = join(velto.backupDir, "store_backup.json");
      await expect
        .poll(() => (existsSync(backup) ? readFileSync(backup, "utf8") : ""), { timeout: 20_000 })
        .toMatch(new RegExp(`${question.replace("?", "\\?")}[\\s\\S]*${FULL_ANSWER}`));
      const [conversation] = (await storedConversations(page)).filter((c) => c.messages.some((m) => m.content.includes(question)));

      const fresh = await freshProfile(browser);
      try {
        let loads = 0;
        fresh.page.on("load", () => (loads += 1));
        await fresh.page.goto(velto.address);
        const row = fresh.page.locator(`nav[aria-label="Conversations"] [data-conversation="${conversation.id}"]`);
        await expect(row).toBeVisible({ timeout: 20_000 });
        expect(loads).toBeLessThanOrEqual(2);
        await row.locator("button").first().click();
        await expect(lastAnswer(fresh.page)).toHaveText(FULL_ANSWER);
      } finally {
        await fresh.context.close();
      }
    } finally {
      await ollama.stop();
    }
  });
});

// A copy of the velto program with the stand-in engine installed beside it as
// "kh-llama-server", where the backend looks for the engine program first.
function veltoWithStandinEngine(velto: VeltoHost): string {
  const dir = join(velto.root, "program");
  mkdirSync(dir, { recursive: true });
  const binary = join(dir, "velto");
  copyFileSync(VELTO, binary);
  chmodSync(binary, 0o755);
  const engine = join(dir, "kh-llama-server");
  writeFileSync(engine, `#!/bin/sh\nexec /usr/bin/python3 "${join(REPO_ROOT, "tests", "standins", "engine", "server.py")}" "$@"\n`);
  chmodSync(engine, 0o755);
  return binary;
}

interface EngineRecord {
  event: string;
  path?: string;
  body?: string;
  status?: number;
}

function engineRecords(model: string): EngineRecord[] {
  const file = model + ".record.jsonl";
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((line) => line.trim())
    .map((line) => JSON.parse(line) as EngineRecord);
}

// The streamed chat requests the page sent (the backend's own start-up check
// asks without streaming).
function streamedChats(model: string): { body: Record<string, unknown>; status?: number }[] {
  return engineRecords(model)
    .filter((entry) => entry.event === "request" && entry.path === "/v1/chat/completions")
    .map((entry) => ({ body: JSON.parse(entry.body ?? "{}") as Record<string, unknown>, status: entry.status }))
    .filter((request) => request.body.stream === true);
}

test.describe("chat through an engine that refuses a body field", () => {
  test("the send ladder drops the refused field and the reply arrives with no error", async ({ velto, page }) => {
    test.setTimeout(180_000);
    const REFUSED = "reasoning_effort";
    const REPLY = "The boats came home with their catch and the harbour settled for the night.";
    await velto.start({ onboardingDone: true, binary: veltoWithStandinEngine(velto) });
    const models = join(velto.backupDir, "models");
    mkdirSync(models, { recursive: true });
    // A thinking family by name, so the picker shows whether the turn marked
    // the model as unable to think.
    const model = join(models, "qwen3-e2e.gguf");
    execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), model]);
    writeFileSync(model + ".script.json", JSON.stringify({ default: { refuse_fields: [REFUSED] } }));
    await seedStores(page, { "chat-settings": { state: { settings: { appMode: "local" } }, version: SETTINGS_VERSION } });
    await openApp(page, velto);

    const picker = page.locator("[data-kh-model-picker]");
    const row = picker.locator('[data-model="openai::qwen3-e2e"]');
    await pickModel(page, "openai::qwen3-e2e");
    const question = "Tell me about the harbour";
    await typeAndSend(page, question);

    await expect.poll(async () => (await storedAnswer(page, question))?.finishReason, { timeout: 120_000 }).toBe("stop");
    const stored = (await storedAnswer(page, question))!;
    expect(stored.content).toBe(REPLY);
    await expect(lastAnswer(page)).toHaveText(REPLY);

    // Every refused request carried the field; the answered one, the last,
    // did not. Nothing else was sent after it.
    const chats = streamedChats(model);
    expect(chats.length).toBeGreaterThanOrEqual(2);
    const answered = chats[chats.length - 1];
    const refused = chats.slice(0, -1);
    expect(refused[0].body).toHaveProperty(REFUSED);
    for (const request of refused) {
      expect(request.status).toBe(400);
      expect(request.body).toHaveProperty(REFUSED);
    }
    expect(answered.status).toBe(200);
    expect(answered.body).not.toHaveProperty(REFUSED);
    expect(JSON.stringify(answered.body.messages)).toContain(question);

    // A refused field is not a refusal of thinking: the model keeps its mark.
    await picker.locator("button[aria-haspopup=listbox]").click();
    await expect(row).toContainText("Thinks before it answers");
  });
});

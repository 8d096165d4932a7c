// Shared set-up of the agent and Document Chat browser cases: the Ollama
// stand-in scripted through a file, a returning user's stores (a chat
// conversation with agent mode on and its working folder, the settings, the
// Ollama provider) written before the interface loads, and the folder listed
// in the backend's picked workspace roots.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { SETTINGS_VERSION } from "../src/stores/settings_repair";
import { startStandin, type Standin } from "../src/testing/standin";
import { expect, invoke, type VeltoHost } from "./fixtures";

export const COMPOSER = "Ask Velto AI anything";
export const AGENT_MODEL = "llama3.1-e2e:8b";

export interface OllamaLogEntry {
  method?: string;
  path?: string;
  body?: string;
  event?: string;
}

// One NDJSON line of an Ollama chat stream.
export function ollamaLine(message: Record<string, unknown>, done = false): Record<string, unknown> {
  return {
    model: AGENT_MODEL,
    created_at: "2026-01-01T00:00:00Z",
    message: { role: "assistant", content: "", ...message },
    done,
    ...(done ? { done_reason: "stop", prompt_eval_count: 10, eval_count: 5 } : {}),
  };
}

// A whole reply: the text in one line, then the closing line.
export function ollamaText(text: string): { lines: unknown[] } {
  return { lines: [ollamaLine({ content: text }), ollamaLine({}, true)] };
}

// A reply that calls one tool natively.
export function ollamaToolCall(name: string, args: Record<string, unknown>): { lines: unknown[] } {
  return { lines: [ollamaLine({ tool_calls: [{ function: { name, arguments: args } }] }), ollamaLine({}, true)] };
}

export const TAGS = {
  models: [{ name: AGENT_MODEL, model: AGENT_MODEL, size: 4096, digest: "d1", details: { parameter_size: "8B", quantization_level: "Q4_0" } }],
};

// The Ollama stand-in (tests/standins/ollama/server.py), scripted through a
// file that may be rewritten while it runs.
export class OllamaStandin {
  private readonly dir = mkdtempSync(join(tmpdir(), "velto-ollama-agent-"));
  private readonly scriptFile = join(this.dir, "script.json");
  server!: Standin;

  async start(script: Record<string, unknown>): Promise<void> {
    this.setScript(script);
    this.server = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: this.scriptFile, STANDIN_OWNER_PID: String(process.pid) } });
  }

  setScript(script: Record<string, unknown>): void {
    writeFileSync(this.scriptFile, JSON.stringify({ tags: TAGS, ...script }));
  }

  async log(): Promise<OllamaLogEntry[]> {
    return (await (await fetch(this.server.url + "/__log")).json()) as OllamaLogEntry[];
  }

  // The bodies of the chat requests so far, in order.
  async chats(): Promise<Array<{ model: string; messages: Array<{ role: string; content: string; tool_calls?: unknown }>; tools?: unknown[] }>> {
    return (await this.log()).filter((entry) => entry.path === "/api/chat" && entry.method === "POST").map((entry) => JSON.parse(entry.body ?? "{}"));
  }

  async closedChats(): Promise<number> {
    return (await this.log()).filter((entry) => entry.event === "closed" && entry.path === "/api/chat").length;
  }

  async release(): Promise<void> {
    await fetch(this.server.url + "/__release", { method: "POST" });
  }

  async stop(): Promise<void> {
    await this.server?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export interface SeededConversation {
  id: string;
  title: string;
  agent?: boolean;
  systemPrompt?: string;
  veltiteId?: string;
}

// The conversation store's record as its writer keeps it in the database.
function storedChat(conversations: SeededConversation[], model: string): string {
  const now = Date.now();
  const records = conversations.map((conversation, index) => ({
    id: conversation.id,
    title: conversation.title,
    messages: [],
    model,
    systemPrompt: conversation.systemPrompt ?? "",
    ...(conversation.veltiteId ? { veltiteId: conversation.veltiteId } : {}),
    mode: "kh",
    createdAt: now - 10_000,
    // The first one is the newest, so it opens.
    updatedAt: now - index,
    personaEnabled: false,
  }));
  return JSON.stringify({ state: { conversations: records, activeConversationId: conversations[0]?.id ?? null }, version: 0 });
}

async function writeDatabaseKey(page: Page, key: string, text: string): Promise<void> {
  await page.evaluate(
    async ([k, t]) => {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const request = indexedDB.open("velto-ai-store");
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      await new Promise<void>((resolve, reject) => {
        const transaction = db.transaction("kv", "readwrite");
        transaction.objectStore("kv").put(t, k);
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(transaction.error);
      });
      db.close();
    },
    [key, text] as const,
  );
}

// Lists a folder as one the user picked as a workspace, so the backend's
// workspace guard accepts it as a chat's working folder. Call before start.
export function pickedWorkspaceRoot(velto: VeltoHost, folder: string): void {
  const data = join(velto.root, "data", "velto-ai");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "workspace-roots.json"), JSON.stringify([folder], null, 2));
}

export interface ReturningUser {
  conversations: SeededConversation[];
  // The working folder of the agent conversations.
  folder?: string;
  settings?: Record<string, unknown>;
  ollamaUrl?: string;
  // Other web-storage records, by key.
  stores?: Record<string, unknown>;
}

// Writes the stores of a returning user, opens the interface with the
// conversations in its database and the Ollama stand-in as the backend's
// Ollama address, and waits for the first conversation to show.
export async function openAsReturningUser(page: Page, velto: VeltoHost, user: ReturningUser): Promise<void> {
  const agentIds = user.conversations.filter((conversation) => conversation.agent).map((conversation) => conversation.id);
  const stores: Record<string, unknown> = {
    "chat-settings": { state: { settings: { onboardingDone: true, ...(user.settings ?? {}) } }, version: SETTINGS_VERSION },
    "velto-ai-agent-mode": {
      state: {
        agentModeActive: Object.fromEntries(agentIds.map((id) => [id, true])),
        workspaces: user.folder ? Object.fromEntries(agentIds.map((id) => [id, { kind: "folder", path: user.folder }])) : {},
        workspaceSlugs: {},
        lastFolder: user.folder ?? null,
        sandboxLevel: "restricted",
        tutorialCompleted: true,
        newChatHintDismissed: true,
      },
      version: 0,
    },
    ...(user.ollamaUrl
      ? {
          "kh-providers": {
            // Ollama alone: the built-in engine's slot is switched off.
            state: {
              providers: {
                ollama: { id: "ollama", name: "Ollama", enabled: true, baseUrl: user.ollamaUrl, apiKey: "", isLocal: true },
                openai: { id: "openai", name: "Velto Engine", enabled: false, apiKey: "", isLocal: true, managed: false },
              },
              engineOptedOut: true,
            },
            version: 2,
          },
        }
      : {}),
    ...(user.stores ?? {}),
  };
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("e2e-seeded")) return;
    sessionStorage.setItem("e2e-seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value));
  }, stores);
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible({ timeout: 20_000 });
  if (user.ollamaUrl) await invoke(page, "set_ollama_host", { host: user.ollamaUrl });
  await writeDatabaseKey(page, "chat-conversations", storedChat(user.conversations, user.ollamaUrl ? AGENT_MODEL : ""));
  await page.reload();
  await expect(page.getByTestId("chat-view")).toBeVisible({ timeout: 20_000 });
}

// Opens the model picker and picks the row of `model`.
export async function pickModel(page: Page, model = AGENT_MODEL): Promise<void> {
  const picker = page.locator("[data-kh-model-picker]");
  await picker.locator("button[aria-haspopup=listbox]").click();
  await picker.locator(`[data-model="${model}"]`).click({ timeout: 20_000 });
}

export async function typeAndSend(page: Page, text: string): Promise<void> {
  const composer = page.getByPlaceholder(COMPOSER);
  await composer.fill(text);
  await composer.press("Enter");
}

export const lastAnswer = (page: Page) => page.locator('[data-testid="message"][data-role="assistant"]').last();
export const lastAnswerText = (page: Page) => lastAnswer(page).locator('[data-testid="message-text"]');

export async function screenshot(page: Page, path: string): Promise<void> {
  await page.screenshot({ path, fullPage: false });
}

export interface AgentChat {
  folder: string;
  ollama: OllamaStandin;
  finish(): Promise<void>;
}

// The host, the Ollama stand-in with `script`, a temporary working folder
// picked as a workspace, and the interface open on one conversation (agent
// mode on unless `agent` is false) with the stand-in's model picked.
export async function startAgentChat(
  page: Page,
  velto: VeltoHost,
  script: Record<string, unknown>,
  options: {
    settings?: Record<string, unknown>;
    agent?: boolean;
    conversations?: SeededConversation[];
    pickModel?: boolean;
    // Other web-storage records, by key, and the host's environment.
    stores?: Record<string, unknown>;
    env?: Record<string, string>;
  } = {},
): Promise<AgentChat> {
  const folder = mkdtempSync(join(tmpdir(), "velto-agent-folder-"));
  const ollama = new OllamaStandin();
  const finish = async () => {
    await ollama.stop();
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    await ollama.start(script);
    pickedWorkspaceRoot(velto, folder);
    await velto.start({ onboardingDone: true, env: options.env });
    const conversations = options.conversations ?? [{ id: "conv-agent-e2e", title: "Agent at work", agent: options.agent ?? true }];
    await openAsReturningUser(page, velto, { conversations, folder, ollamaUrl: ollama.server.url, settings: options.settings, stores: options.stores });
    if (options.pickModel !== false) await pickModel(page);
  } catch (error) {
    await finish();
    throw error;
  }
  return { folder, ollama, finish };
}

export const sendButton = (page: Page) => page.getByTestId("composer").getByRole("button", { name: "Send", exact: true });
export const stopButton = (page: Page) => page.getByTestId("composer").getByRole("button", { name: "Stop", exact: true });

export interface ScriptedRequest {
  event: string;
  case: string;
  route: string;
  body: Record<string, unknown>;
}

// The OpenAI-style stand-in answering /s/<case>/<route> from a script file
// (tests/standins/chat_script.py): one list of steps per route.
export class ScriptedOpenai {
  private readonly dir = mkdtempSync(join(tmpdir(), "velto-openai-agent-"));
  server!: Standin;

  async start(script: Record<string, Record<string, { steps: unknown[]; refuse?: string[] }>>): Promise<void> {
    const file = join(this.dir, "script.json");
    writeFileSync(file, JSON.stringify(script));
    this.server = await startStandin("openai/server.py", { env: { CHAT_STANDIN_SCRIPT: file } });
  }

  baseUrl(caseName: string): string {
    return `${this.server.url}/s/${caseName}/v1`;
  }

  async requests(route: string): Promise<ScriptedRequest[]> {
    const list = (await (await fetch(`${this.server.url}/__requests`)).json()) as ScriptedRequest[];
    return list.filter((entry) => entry.route === route && entry.event === "request");
  }

  async stop(): Promise<void> {
    await this.server?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// One server-sent event of a streamed chat completion.
export function sse(model: string, delta: Record<string, unknown>, finish: string | null = null): string {
  return `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
}

export function sseAnswer(model: string, pieces: string[]): { type: string; pieces: string[] } {
  return {
    type: "text/event-stream",
    pieces: [sse(model, { role: "assistant", content: "" }), ...pieces.map((content) => sse(model, { content })), sse(model, {}, "stop"), "data: [DONE]\n\n"],
  };
}

export function openaiEntryStore(baseUrl: string, entryId: string, name: string): unknown {
  return {
    state: {
      hideBackendSelector: false,
      engineOptedOut: true,
      openaiEntries: [{ id: "openai", entryId, name, baseUrl, apiKey: "", isLocal: true, enabled: true }],
    },
    version: 2,
  };
}

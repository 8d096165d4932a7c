// The render juggle against the Ollama stand-in, in the page outside the
// desktop shell: a chat message sent while the chat model is still unloaded
// after a render brings it back before the chat request reaches Ollama.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { resetOllamaContextCaches } from "../backends/ollama";
import { setOllamaBase } from "../backends/ollama/address";
import { resetBridgeForTests } from "../bridge/backend";
import { OllamaClient } from "../chat/clients/ollama";
import { resetClientHooks } from "../chat/clients/hooks";
import { useSettingsStore } from "../stores/settings_store";
import { startStandin, type Standin } from "../testing/standin";
import { evictChatBackendsForRender, resetRenderJuggleForTests, restoreChatBackendsAfterRender } from ".";

const MODEL = "llama3:8b";
let ollama: Standin;

beforeAll(async () => {
  const script = join(mkdtempSync(join(tmpdir(), "juggle-")), "script.json");
  writeFileSync(script, JSON.stringify({ chat: { lines: [{ message: { role: "assistant", content: "Hi" }, done: true }] } }));
  ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: script } });
});
afterAll(async () => {
  await ollama?.stop();
});
beforeEach(() => {
  resetBridgeForTests();
  resetClientHooks();
  resetOllamaContextCaches();
  resetRenderJuggleForTests();
  useSettingsStore.getState().updateSettings({ exclusiveVramMode: "auto", contextWindowOverride: 4096 });
  setOllamaBase(ollama.url);
});
afterEach(() => {
  resetRenderJuggleForTests();
  resetClientHooks();
  vi.restoreAllMocks();
});

const post = (path: string, body: unknown) => fetch(ollama.url + path, { method: "POST", body: JSON.stringify(body) });

it("reloads the unloaded chat model before a chat request leaves", async () => {
  await post("/api/generate", { model: MODEL, prompt: "" });
  const record = await evictChatBackendsForRender();
  expect(record.ollamaModel).toBe(MODEL);
  // Outside the shell the backend's offload is not reachable: unload the way it would.
  await post("/api/generate", { model: MODEL, keep_alive: 0 });
  await restoreChatBackendsAfterRender(record);
  const since = ((await (await fetch(ollama.url + "/__log")).json()) as unknown[]).length;

  let answer = "";
  for await (const chunk of new OllamaClient({ baseUrl: () => ollama.url }).chatStream(MODEL, [{ role: "user", content: "hi" }], {})) {
    answer += chunk.content ?? "";
  }
  expect(answer).toBe("Hi");

  const log = ((await (await fetch(ollama.url + "/__log")).json()) as { method: string; path: string; body: string }[]).slice(since);
  const load = log.findIndex((entry) => entry.path === "/api/generate" && JSON.parse(entry.body).keep_alive !== 0);
  const chat = log.findIndex((entry) => entry.path === "/api/chat");
  expect(load).toBeGreaterThanOrEqual(0);
  expect(chat).toBeGreaterThan(load);
  const ps = (await (await fetch(ollama.url + "/api/ps")).json()) as { models: { name: string }[] };
  expect(ps.models.map((model) => model.name)).toEqual([MODEL]);
});

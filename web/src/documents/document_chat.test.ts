// Document chat against the Ollama stand-in behind a fake shell whose proxy
// and pull job reach it over loopback: queued uploads and the install prompt,
// the pull with its progress, the queue indexed afterwards, and the failures.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setOllamaBase } from "../backends/ollama/address";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { resetProviderStoreForTests, useProviderStore } from "../providers/provider_store";
import { startStandin, type Standin } from "../testing/standin";
import {
  cancelEmbeddingInstall,
  contextWarningFor,
  ensureEmbeddingModel,
  installEmbeddingAndDrainQueue,
  uploadDocument,
} from "./document_chat";
import { EMBED_FOLDER_TEXT } from "../onboarding/embedding_setup";
import { embeddingLaneFor } from "./embedding_lane";
import { NO_EMBEDDING_BACKEND_TEXT, NO_TEXT_EXTRACTED_TEXT } from "./panel_texts";
import { useRagStore, type EmbeddingPullProgress } from "./rag_store";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

let ollama: Standin;
let dir: string;
const script = (value: unknown) => writeFileSync(join(dir, "script.json"), JSON.stringify(value));
const EMBED_TAG = { name: "nomic-embed-text:latest" };

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "document-chat-"));
  script({});
  ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: join(dir, "script.json") } });
});
afterAll(async () => {
  await ollama?.stop();
  rmSync(dir, { recursive: true, force: true });
});

let shell: FakeShell;
let progress: EmbeddingPullProgress[];
let stopWatch: () => void;

// The backend's pull job: POST /api/pull on the stand-in, one "pull-progress" event per NDJSON line.
function pullJob(): Handler {
  return async (args) => {
    const name = String(args.name);
    const response = await fetch(`${ollama.url}/api/pull`, { method: "POST", body: JSON.stringify({ name }) });
    if (!response.ok) throw `pull_model_stream: HTTP ${response.status}`;
    for (const line of (await response.text()).split("\n").filter(Boolean)) {
      shell.emit("pull-progress", { model: name, data: line });
    }
    script({ tags: { models: [EMBED_TAG] } });
    return null;
  };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  script({ tags: { models: [{ name: "llama3.1:8b" }] } });
  shell = installFakeShell({
    secret_get: () => null,
    bundled_embed_status: () => ({ running: false, healthy: false }),
    list_bundled_models: () => ({ models: [], dirs: [] }),
    proxy_localhost: async (args: Record<string, unknown>) => {
      const url = String(args.url);
      if (!url.startsWith(ollama.url)) throw `error sending request for url (${url}): connection refused`;
      const response = await fetch(url, { method: String(args.method), body: (args.body as string | null) ?? undefined });
      const body = await response.text();
      if (!response.ok) throw `HTTP ${response.status}: ${body}`;
      return body;
    },
    pull_model_stream: pullJob(),
    cancel_model_pull: () => null,
  } as Record<string, Handler>);
  setOllamaBase(ollama.url);
  useProviderStore.getState().setProviderConfig("openai", { enabled: false });
  useRagStore.setState({ documents: {}, chunks: [], embeddingQueuedFiles: [], embeddingInstallPrompt: null, embeddingModel: "nomic-embed-text" });
  progress = [];
  stopWatch = useRagStore.subscribe((state, before) => {
    if (state.embeddingPullProgress && state.embeddingPullProgress !== before.embeddingPullProgress) progress.push(state.embeddingPullProgress);
  });
});
afterEach(() => {
  stopWatch();
  shell.uninstall();
  resetProviderStoreForTests();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const text = (name: string, body: string) => new File([body], name, { type: "text/plain" });

describe("document chat on Ollama", () => {
  it("queues uploads while the model is missing, pulls it with progress, then indexes the queue in order", async () => {
    script({
      tags: { models: [{ name: "llama3.1:8b" }] },
      pull: {
        pieces: [
          '{"status":"pulling manifest"}\n',
          '{"status":"downloading sha256:aa","completed":100,"total":400}\n',
          '{"status":"downloading sha256:aa","completed":400,"total":400}\n',
          '{"status":"success"}\n',
        ],
      },
    });
    expect(await embeddingLaneFor("nomic-embed-text")).toEqual({ lane: "none", endpoint: null });
    expect(await ensureEmbeddingModel()).toBe(false);
    expect(await uploadDocument("c1", text("a.txt", "Alpha facts about the moon."))).toBeNull();
    expect(await uploadDocument("c1", text("empty.txt", ""))).toBeNull();
    expect(await uploadDocument("c1", text("b.txt", "Beta notes about the sea."))).toBeNull();
    expect(useRagStore.getState().embeddingInstallPrompt?.conversationId).toBe("c1");
    expect(useRagStore.getState().embeddingQueuedFiles.map((file) => file.name)).toEqual(["a.txt", "empty.txt", "b.txt"]);

    await installEmbeddingAndDrainQueue();

    expect(shell.calls.filter((call) => call.cmd === "pull_model_stream").map((call) => call.args.name)).toEqual(["nomic-embed-text"]);
    expect(progress).toContainEqual({ completed: 100, total: 400, status: "downloading sha256:aa" });
    expect(progress).toContainEqual({ completed: 0, total: 0, status: "success" });
    const state = useRagStore.getState();
    expect(state.embeddingInstallPrompt).toBeNull();
    expect(state.pullingEmbeddingModel).toBe(false);
    expect(state.embeddingPullProgress).toBeNull();
    expect(state.embeddingQueuedFiles).toEqual([]);
    // The empty file failed and was skipped; the others were indexed in order.
    expect(state.documents.c1.map((doc) => doc.name)).toEqual(["a.txt", "b.txt"]);
    expect(state.chunks.filter((chunk) => chunk.embedding.length === 3)).toHaveLength(2);
    expect(await embeddingLaneFor("nomic-embed-text")).toEqual({ lane: "ollama-local", endpoint: null });
  });

  it("indexes at once when Ollama has the model, and names an empty file", async () => {
    script({ tags: { models: [EMBED_TAG] } });
    expect(await ensureEmbeddingModel()).toBe(true);
    const meta = await uploadDocument("c2", text("notes.txt", "Some words to index for the conversation."));
    expect(meta?.chunkCount).toBe(1);
    await expect(uploadDocument("c2", text("blank.txt", "   "))).rejects.toThrow(NO_TEXT_EXTRACTED_TEXT);
    expect(useRagStore.getState().documents.c2.map((doc) => doc.name)).toEqual(["notes.txt"]);
  });

  it("fails the upload when no embeddings backend answers", async () => {
    setOllamaBase("http://127.0.0.1:9");
    await expect(uploadDocument("c3", text("a.txt", "x"))).rejects.toThrow(NO_EMBEDDING_BACKEND_TEXT);
    expect(useRagStore.getState().embeddingQueuedFiles).toEqual([]);
  });

  it("on the built-in road a missing models folder fails before any download, and cancel empties the queue", async () => {
    useProviderStore.getState().setProviderConfig("openai", { enabled: true, managed: true });
    expect(await uploadDocument("c4", text("a.txt", "x"))).toBeNull();
    await expect(installEmbeddingAndDrainQueue()).rejects.toThrow(EMBED_FOLDER_TEXT);
    expect(shell.calls.some((call) => call.cmd === "download_model_to_path" || call.cmd === "pull_model_stream")).toBe(false);
    cancelEmbeddingInstall();
    expect(useRagStore.getState().embeddingQueuedFiles).toEqual([]);
    expect(useRagStore.getState().embeddingInstallPrompt).toBeNull();
  });
});

describe("small context warning", () => {
  it.each([
    [true, 2048, "Your model's context window is only 2048 tokens. RAG works best with 4096+ tokens — pick a model with a larger context window (or raise it in your backend's settings)."],
    [true, 2049, null],
    [false, 1024, null],
    [true, null, null],
  ] as const)("switch %s, window %s", (enabled, tokens, warning) => {
    expect(contextWarningFor(enabled, tokens)).toBe(warning);
  });
});

// Test-only helpers for the memory and document tests: a fresh browser
// database and module tree per case, and a fake shell whose proxy reaches the
// Ollama stand-in, so embeddings are the stand-in's deterministic vectors.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { IDBFactory } from "fake-indexeddb";
import { vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { startStandin, type Standin } from "./standin";

async function proxy(args: Record<string, unknown>): Promise<string> {
  let response: Response;
  try {
    response = await fetch(String(args.url), {
      method: String(args.method),
      body: (args.body as string | null) ?? undefined,
      headers: { "Content-Type": "application/json" },
    });
  } catch {
    throw `error sending request for url (${String(args.url)}): connection refused`;
  }
  const body = await response.text();
  if (!response.ok) throw `HTTP ${response.status}: ${body}`;
  return body;
}

let shell: FakeShell | null = null;

export function freshBrowserState(): void {
  (globalThis as unknown as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
  localStorage.clear();
  vi.resetModules();
}

// Installs the fake shell; with an Ollama address, embeddings go there.
export async function installEmbeddingShell(ollamaUrl: string | null, handlers: Record<string, Handler> = {}): Promise<FakeShell> {
  shell = installFakeShell({
    secret_get: () => null,
    log_write: () => null,
    list_bundled_models: () => ({ models: [], dirs: [] }),
    bundled_embed_status: () => ({ running: false, healthy: false }),
    proxy_localhost: proxy,
    ...handlers,
  });
  const { useProviderStore } = await import("../providers/index");
  useProviderStore.getState().setProviderConfig("openai", { managed: false, enabled: false });
  const address = await import("../backends/ollama/address");
  address.setOllamaBase(ollamaUrl ?? "http://127.0.0.1:9");
  return shell;
}

export function uninstallShell(): void {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
}

export async function ollamaLog(url: string, path: string): Promise<Array<{ path: string; body: string }>> {
  const log = (await (await fetch(url + "/__log")).json()) as Array<{ path: string; body: string }>;
  return log.filter((entry) => entry.path === path);
}

// The Ollama stand-in with "nomic-embed-text" installed for embeddings.
export async function startEmbeddingStandin(): Promise<Standin> {
  const script = join(mkdtempSync(join(tmpdir(), "embed-standin-")), "script.json");
  writeFileSync(script, JSON.stringify({ embed: { models: ["nomic-embed-text"] } }));
  return startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: script } });
}

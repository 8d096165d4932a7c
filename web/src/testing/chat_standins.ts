// Starts a chat stand-in (OpenAI-style, Ollama or Anthropic) scripted with
// the cases of one test file, and reads back what it received.
// Test-only: nothing under src/ outside *.test.ts files imports this module.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { ProviderDirectory } from "../chat/clients";
import { startStandin, type Standin } from "./standin";

export interface ScriptedRequest {
  event: "request" | "closed";
  case: string;
  route: string;
  headers?: Record<string, string>;
  body?: unknown;
}

export interface ChatStandin {
  standin: Standin;
  /** "http://127.0.0.1:<port>/s/<case>" + suffix. */
  base(caseName: string, suffix?: string): string;
  /** What arrived for a case (all cases when none is named). */
  requests(caseName?: string): Promise<ScriptedRequest[]>;
  stop(): Promise<void>;
}

/** SSE text of one data event. */
export const sse = (data: unknown, event?: string) => (event ? `event: ${event}\n` : "") + `data: ${typeof data === "string" ? data : JSON.stringify(data)}\n\n`;

export async function startChatStandin(script: string, cases: Record<string, unknown>): Promise<ChatStandin> {
  const folder = mkdtempSync(join(tmpdir(), "chat-standin-"));
  const file = join(folder, "script.json");
  writeFileSync(file, JSON.stringify(cases));
  const standin = await startStandin(script, { env: { CHAT_STANDIN_SCRIPT: file } });
  return {
    standin,
    base: (caseName, suffix = "") => `${standin.url}/s/${caseName}${suffix}`,
    async requests(caseName) {
      const all = (await (await fetch(`${standin.url}/__requests`)).json()) as ScriptedRequest[];
      return caseName === undefined ? all : all.filter((r) => r.case === caseName);
    },
    stop: () => standin.stop(),
  };
}

/** A provider directory in which "openai:<case>::<model>" is served by the stand-in's scripted case of that name. */
export function standinProviderDirectory(server: ChatStandin): ProviderDirectory {
  return {
    parseModelKey: (key) => {
      const [head, modelId] = key.split("::");
      return { providerId: "openai", entryId: head.slice("openai:".length), modelId, qualified: true };
    },
    record: (_provider, entryId) => ({ id: "openai", entryId, name: "Stand-in", enabled: true, baseUrl: server.base(entryId!, "/v1"), isLocal: true }),
    enabledRecords: () => [],
  };
}

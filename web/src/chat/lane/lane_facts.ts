// Which run lane a model key belongs to. The facts are read fresh from the
// provider store for every decision; any failure while reading a fact counts
// as "not local".
import { isOllamaLocal } from "../../backends/ollama/address";
import { isEngineSlotActive } from "../../engine/engine_slot";
import { parseModelKey, useProviderStore } from "../../providers";
import type { RunLane } from "../../runs/run_store";

export interface LaneFacts {
  openaiSlotLocal: boolean;
  ollamaLocal: boolean;
  // Entry id → whether that OpenAI-compatible entry runs on this machine.
  entries: Record<string, boolean>;
}

interface LaneServer {
  enabled: boolean;
  baseUrl: string;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "::1", "[::1]", "0.0.0.0"]);

export function isLoopbackBaseUrl(baseUrl: string): boolean {
  try {
    return LOOPBACK_HOSTS.has(new URL(baseUrl).hostname.toLowerCase());
  } catch {
    return false;
  }
}

function fact(read: () => boolean): boolean {
  try {
    return read() === true;
  } catch {
    return false;
  }
}

function localServer(server: LaneServer | undefined): boolean {
  return !!server && server.enabled === true && isLoopbackBaseUrl(server.baseUrl);
}

export function currentLaneFacts(): LaneFacts {
  const entries: Record<string, boolean> = {};
  let list: ReadonlyArray<LaneServer & { entryId: string }> = [];
  try {
    list = useProviderStore.getState().openaiEntries ?? [];
  } catch {
    list = [];
  }
  for (const entry of list) entries[entry.entryId] = fact(() => localServer(entry));
  return {
    openaiSlotLocal: fact(() => isEngineSlotActive() || localServer(useProviderStore.getState().providers.openai)),
    ollamaLocal: fact(isOllamaLocal),
    entries,
  };
}

export function laneOfModel(modelKey: string, facts: LaneFacts = currentLaneFacts()): RunLane {
  const { providerId, entryId } = parseModelKey(modelKey);
  if (entryId !== undefined) return facts.entries[entryId] === true ? "local" : "cloud";
  switch (providerId) {
    case "openai":
      return facts.openaiSlotLocal ? "local" : "cloud";
    case "ollama":
      return facts.ollamaLocal ? "local" : "cloud";
    default:
      return "cloud";
  }
}

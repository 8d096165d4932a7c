// Which run lane a model key belongs to. The facts are read fresh for every
// decision from a reader the provider store registers; any failure while
// reading a fact counts as "not local".
import { isOllamaLocal } from "../../bridge/backend";
import type { RunLane } from "../../runs/run_store";

export interface LaneFacts {
  openaiSlotLocal: boolean;
  ollamaLocal: boolean;
  // Entry id → whether that OpenAI-compatible entry runs on this machine.
  entries: Record<string, boolean>;
}

export interface LaneServer {
  enabled: boolean;
  baseUrl: string;
}

// What the lane needs to know of the provider records.
export interface LaneProviderView {
  engineHoldsSlot: () => boolean;
  openaiSlot: () => LaneServer | undefined;
  entries: () => ReadonlyArray<LaneServer & { entryId: string }>;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "::1", "[::1]", "0.0.0.0"]);
const ENTRY_ID = /^[a-z0-9][a-z0-9-]{0,47}$/;
const ENTRY_PREFIX = "openai:";

let providerView: LaneProviderView | null = null;

// The provider store registers its view here; `null` removes it.
export function setLaneProviderView(view: LaneProviderView | null): void {
  providerView = view;
}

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
  const view = providerView;
  const entries: Record<string, boolean> = {};
  if (view) {
    let list: ReadonlyArray<LaneServer & { entryId: string }> = [];
    try {
      list = view.entries();
    } catch {
      list = [];
    }
    for (const entry of list) entries[entry.entryId] = fact(() => localServer(entry));
  }
  return {
    openaiSlotLocal: !!view && fact(() => view.engineHoldsSlot() || localServer(view.openaiSlot())),
    ollamaLocal: fact(isOllamaLocal),
    entries,
  };
}

// Provider id and entry id of a model key: exactly one "::" makes it
// provider-qualified; "openai:" with a valid entry id names an entry.
function keyProvider(modelKey: string): { providerId: string; entryId?: string } {
  const parts = modelKey.split("::");
  if (parts.length !== 2) return { providerId: "ollama" };
  const providerId = parts[0];
  if (providerId.startsWith(ENTRY_PREFIX)) {
    const entryId = providerId.slice(ENTRY_PREFIX.length);
    if (ENTRY_ID.test(entryId)) return { providerId: "openai", entryId };
  }
  return { providerId };
}

export function laneOfModel(modelKey: string, facts: LaneFacts = currentLaneFacts()): RunLane {
  const { providerId, entryId } = keyProvider(modelKey);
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

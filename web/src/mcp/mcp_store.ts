// The configured outside tool servers ("velto-ai-mcp-servers"; only
// `servers` is kept), which of them are connected and the tools each offers.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import type { McpToolDescriptor } from "./mcp_client";

export const MCP_SERVERS_KEY = "velto-ai-mcp-servers";

export interface McpServerEntry {
  id: string;
  name: string;
  command: string;
  args: string[];
  cwd?: string;
  enabled: boolean;
}

interface PersistedServers {
  servers: McpServerEntry[];
}

export interface McpStoreState extends PersistedServers {
  connectedServers: string[];
  serverTools: Record<string, McpToolDescriptor[]>;
  addServer(server: McpServerEntry): void;
  updateServer(id: string, patch: Partial<Omit<McpServerEntry, "id">>): void;
  removeServer(id: string): void;
  setConnected(id: string, connected: boolean): void;
  setServerTools(id: string, tools: McpToolDescriptor[]): void;
  clearServerTools(id: string): void;
}

const withoutKey = <T,>(record: Record<string, T>, key: string): Record<string, T> => {
  const next = { ...record };
  delete next[key];
  return next;
};

function validEntry(value: unknown): value is McpServerEntry {
  const v = value as Partial<McpServerEntry> | null;
  return (
    !!v &&
    typeof v.id === "string" &&
    typeof v.name === "string" &&
    typeof v.command === "string" &&
    Array.isArray(v.args) &&
    v.args.every((a) => typeof a === "string") &&
    (v.cwd === undefined || typeof v.cwd === "string") &&
    typeof v.enabled === "boolean"
  );
}

export const useMcpStore = create<McpStoreState>()(
  persist(
    (set, get) => ({
      servers: [],
      connectedServers: [],
      serverTools: {},
      addServer: (server) => set({ servers: [...get().servers.filter((s) => s.id !== server.id), server] }),
      updateServer: (id, patch) =>
        set({ servers: get().servers.map((s) => (s.id === id ? { ...s, ...patch, id } : s)) }),
      removeServer: (id) =>
        set({
          servers: get().servers.filter((s) => s.id !== id),
          connectedServers: get().connectedServers.filter((s) => s !== id),
          serverTools: withoutKey(get().serverTools, id),
        }),
      setConnected: (id, connected) => {
        const others = get().connectedServers.filter((s) => s !== id);
        set({ connectedServers: connected ? [...others, id] : others });
      },
      setServerTools: (id, tools) => set({ serverTools: { ...get().serverTools, [id]: tools } }),
      clearServerTools: (id) => set({ serverTools: withoutKey(get().serverTools, id) }),
    }),
    {
      name: MCP_SERVERS_KEY,
      version: 0,
      storage: quotaStorage<PersistedServers>(),
      partialize: (state): PersistedServers => ({ servers: state.servers }),
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as { servers?: unknown };
        const servers = Array.isArray(stored.servers) ? stored.servers.filter(validEntry) : current.servers;
        return { ...current, servers };
      },
    },
  ),
);

// The store's name in the agent tool layer.
export const mcpStore = useMcpStore;

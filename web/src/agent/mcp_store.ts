// The configured outside tool servers, which of them are connected and the
// tools each one offers. Only the configuration persists.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import type { ToolDefinition } from "./types";

export const MCP_SERVERS_KEY = "velto-ai-mcp-servers";

export interface McpServerConfig {
  id: string;
  name: string;
  command: string;
  args: string[];
  cwd?: string;
  enabled: boolean;
  [field: string]: unknown;
}

export type McpServerTool = Pick<ToolDefinition, "name" | "description" | "inputSchema">;

interface McpState {
  servers: McpServerConfig[];
  connectedServers: string[];
  serverTools: Record<string, McpServerTool[]>;
  addServer: (server: McpServerConfig) => void;
  updateServer: (id: string, changes: Partial<McpServerConfig>) => void;
  removeServer: (id: string) => void;
  setConnected: (id: string, connected: boolean) => void;
  setServerTools: (id: string, tools: McpServerTool[]) => void;
  clearServerTools: (id: string) => void;
}

export const mcpStore = create<McpState>()(
  persist(
    (set, get) => ({
      servers: [],
      connectedServers: [],
      serverTools: {},
      addServer: (server) => set({ servers: [...get().servers.filter((s) => s.id !== server.id), server] }),
      updateServer: (id, changes) =>
        set({ servers: get().servers.map((server) => (server.id === id ? { ...server, ...changes, id } : server)) }),
      removeServer: (id) => {
        const serverTools = { ...get().serverTools };
        delete serverTools[id];
        set({
          servers: get().servers.filter((server) => server.id !== id),
          connectedServers: get().connectedServers.filter((s) => s !== id),
          serverTools,
        });
      },
      setConnected: (id, connected) => {
        const others = get().connectedServers.filter((s) => s !== id);
        set({ connectedServers: connected ? [...others, id] : others });
      },
      setServerTools: (id, tools) => set({ serverTools: { ...get().serverTools, [id]: tools } }),
      clearServerTools: (id) => {
        const serverTools = { ...get().serverTools };
        delete serverTools[id];
        set({ serverTools });
      },
    }),
    {
      name: MCP_SERVERS_KEY,
      storage: quotaStorage<{ servers: McpServerConfig[] }>(),
      partialize: (state) => ({ servers: state.servers }),
      merge: (persisted, current) => {
        const servers = (persisted as { servers?: unknown } | undefined)?.servers;
        return { ...current, servers: Array.isArray(servers) ? (servers as McpServerConfig[]) : [] };
      },
    },
  ),
);

// The page-wide connections to configured tool servers: one client per
// server id, with the store's connected list and tool lists kept in step.
// Also the small client interface other views use for a server of their own
// (create with a launch record and an exit callback). A connected server's
// tools are registered in the tool registry under its id, their calls going
// to its client, for as long as the connection lasts.
import { getToolRegistry } from "../agent/tool_layer";
import type { JsonSchema } from "../agent/types";
import { MCPExternalClient, type McpServerConfig, type McpToolDescriptor } from "./mcp_client";
import { useMcpStore } from "./mcp_store";

const clients = new Map<string, MCPExternalClient>();

export function connectedClientOf(id: string): MCPExternalClient | null {
  return clients.get(id) ?? null;
}

function forget(id: string, client: MCPExternalClient): void {
  if (clients.get(id) !== client) return;
  clients.delete(id);
  getToolRegistry().unregisterServer(id);
  const store = useMcpStore.getState();
  store.setConnected(id, false);
  store.clearServerTools(id);
}

// Connects the configured server `id` (again, when it already was) and
// answers its tools; failures throw the client's sentence.
export async function connectServer(id: string): Promise<McpToolDescriptor[]> {
  const entry = useMcpStore.getState().servers.find((s) => s.id === id);
  if (!entry) throw new Error(`No MCP server "${id}" is configured.`);
  await disconnectServer(id);
  const client: MCPExternalClient = new MCPExternalClient(
    { id, name: entry.name, command: entry.command, args: entry.args, ...(entry.cwd ? { cwd: entry.cwd } : {}) },
    { onExit: () => forget(id, client) },
  );
  clients.set(id, client);
  try {
    const tools = await client.connect();
    if (clients.get(id) !== client) throw new Error("Disconnecting");
    const store = useMcpStore.getState();
    store.setServerTools(id, tools);
    store.setConnected(id, true);
    const definitions = tools.map((tool) => ({
      name: tool.name,
      description: tool.description,
      inputSchema: tool.inputSchema as JsonSchema,
      category: tool.category,
    }));
    getToolRegistry().registerExternal(id, definitions, (name, args) => client.callTool(name, args as Record<string, unknown>));
    return tools;
  } catch (error) {
    forget(id, client);
    throw error;
  }
}

export async function disconnectServer(id: string): Promise<void> {
  const client = clients.get(id);
  if (!client) return;
  forget(id, client);
  await client.disconnect();
}

// Removing a server also ends its connection.
export async function removeServer(id: string): Promise<void> {
  await disconnectServer(id);
  useMcpStore.getState().removeServer(id);
}

export interface ExternalToolClient {
  connect(): Promise<McpToolDescriptor[]>;
  call(tool: string, args: Record<string, unknown>): Promise<string>;
  disconnect(): Promise<void>;
}

// A client for one launch record; `onExit` runs when the server process ends
// by itself (not after disconnect).
export function createExternalToolClient(launch: McpServerConfig, onExit: (serverId: string) => void): ExternalToolClient {
  const client = new MCPExternalClient(launch, { onExit });
  return {
    connect: () => client.connect(),
    call: (tool, args) => client.callTool(tool, args),
    disconnect: () => client.disconnect(),
  };
}

// The REA plug-in switch: fetch the verified package through the backend,
// check Node.js, start its tool server with npx and register its tools under
// "plugin:rea"; switching off stops the server and withdraws the tools.
import { create } from "zustand";
import { backendCall, isDesktopShell } from "../bridge/backend";
import { createExternalToolClient, type ExternalToolClient } from "../mcp/mcp_connections";
import type { McpServerConfig } from "../mcp/mcp_client";
import { REA_SERVER_ID, chooseReaTools, rewriteReaArgs, simplifyReaSchema, trimReaResult } from "./rea_tools";
import { registerServerToolChoice } from "./tool_choice";
import { getToolRegistry } from "./tool_layer";
import { errorMessage } from "./tool_text";
import type { JsonSchema } from "./types";

export const REA_PLUGIN = {
  id: "rea",
  serverId: REA_SERVER_ID,
  name: "REA",
  title: "REA: Reverse Engineer Anything",
  version: "6.5.0",
  license: "MIT",
  npm: "rea-agents",
  homepage: "https://www.npmjs.com/package/rea-agents",
} as const;

export type ReaPhase = "off" | "fetching" | "starting" | "on" | "error";

interface ReaRuntimeState {
  phase: ReaPhase;
  tools: number;
  error: string | null;
}

export const useReaRuntime = create<ReaRuntimeState>()(() => ({ phase: "off", tools: 0, error: null }));

export const REA_NOT_IN_SHELL = "REA runs in the desktop app.";
export const REA_EXITED = "REA stopped on its own. Switch it off and on to start it again.";
export const REA_PACKAGE_MISSING = "The REA package is not on this computer yet, or it was changed. Switch REA on again to fetch the official one.";

export type ReaClientFactory = (launch: McpServerConfig, onExit: (serverId: string) => void) => ExternalToolClient;

let clientFactory: ReaClientFactory = createExternalToolClient;
let current: ExternalToolClient | null = null;
let counter = 0;

/** Tests put a fake tool-server client here. */
export function setReaClientFactory(factory: ReaClientFactory | null): void {
  clientFactory = factory ?? createExternalToolClient;
}

interface ReaStatus {
  node: string | null;
  nodeOk: boolean;
  nodeRange: string;
  ready: boolean;
  tarball: string | null;
  workDir: string;
  path: string | null;
}

function statusOf(raw: Record<string, unknown>): ReaStatus {
  return {
    node: typeof raw.node === "string" ? raw.node : null,
    nodeOk: raw.nodeOk === true,
    nodeRange: typeof raw.nodeRange === "string" ? raw.nodeRange : "",
    ready: raw.ready === true,
    tarball: typeof raw.tarball === "string" ? raw.tarball : null,
    workDir: typeof raw.workDir === "string" ? raw.workDir : "",
    path: typeof raw.path === "string" ? raw.path : null,
  };
}

export function reaLaunchRecord(status: Pick<ReaStatus, "tarball" | "workDir" | "path">): McpServerConfig & { enabled: boolean } {
  const env: Record<string, string> = {
    npm_config_ignore_scripts: "true",
    npm_config_update_notifier: "false",
    npm_config_fund: "false",
    npm_config_audit: "false",
    REA_LOG_LEVEL: "warn",
  };
  if (status.path !== null) env.PATH = status.path;
  return {
    id: REA_SERVER_ID,
    name: "REA",
    command: "npx",
    args: ["--yes", `--package=${status.tarball}`, "--", "rea", "mcp"],
    env,
    cwd: status.workDir,
    initializeTimeoutMs: 600000,
    enabled: true,
  };
}

function statusProblem(status: ReaStatus): string | null {
  if (status.node === null) return `REA needs Node.js (${status.nodeRange}), and none was found. Install it from nodejs.org, then switch REA on again.`;
  if (!status.nodeOk) return `REA needs Node.js ${status.nodeRange}; this computer has ${status.node}. Update Node.js, then switch REA on again.`;
  if (!status.ready || status.tarball === null) return REA_PACKAGE_MISSING;
  return null;
}

async function start(): Promise<void> {
  const mine = ++counter;
  const stale = () => mine !== counter;
  if (!isDesktopShell()) {
    useReaRuntime.setState({ phase: "error", tools: 0, error: REA_NOT_IN_SHELL });
    return;
  }
  useReaRuntime.setState({ phase: "fetching", tools: 0, error: null });
  try {
    const status = statusOf(await backendCall("plugin_rea_fetch"));
    if (stale()) return;
    const problem = statusProblem(status);
    if (problem) throw new Error(problem);
    useReaRuntime.setState({ phase: "starting" });
    const client = clientFactory(reaLaunchRecord(status), () => {
      getToolRegistry().unregisterServer(REA_SERVER_ID);
      if (current === client) current = null;
      useReaRuntime.setState({ phase: "error", tools: 0, error: REA_EXITED });
    });
    const tools = await client.connect();
    if (stale()) {
      await client.disconnect().catch(() => undefined);
      return;
    }
    // A switch-on while already on replaces the running server, never leaves it orphaned.
    const previous = current;
    current = client;
    if (previous && previous !== client) await previous.disconnect().catch(() => undefined);
    const schemas = new Map<string, JsonSchema>();
    const definitions = tools.map((tool) => {
      const schema = simplifyReaSchema(tool.inputSchema) as JsonSchema;
      schemas.set(tool.name, schema);
      return { name: tool.name, description: tool.description, inputSchema: schema, category: "workflow" as const };
    });
    getToolRegistry().registerExternal(REA_SERVER_ID, definitions, async (name, args) =>
      trimReaResult(await client.call(name, rewriteReaArgs(args, schemas.get(name)) as Record<string, unknown>)),
    );
    useReaRuntime.setState({ phase: "on", tools: tools.length, error: null });
  } catch (error) {
    if (!stale()) useReaRuntime.setState({ phase: "error", tools: 0, error: errorMessage(error) });
  }
}

async function stop(): Promise<void> {
  counter += 1;
  const old = current;
  current = null;
  getToolRegistry().unregisterServer(REA_SERVER_ID);
  useReaRuntime.setState({ phase: "off", tools: 0, error: null });
  if (old) await old.disconnect().catch(() => undefined);
}

export function syncReaPlugin(enabled: boolean): Promise<void> {
  return enabled ? start() : stop();
}

registerServerToolChoice(REA_SERVER_ID, (message, tools) => chooseReaTools(message, tools.map((t) => t.name)));

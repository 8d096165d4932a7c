// The client of one external MCP tool server: a local process started through
// the shell's spawn operation (npx or uvx only), spoken to with JSON-RPC 2.0,
// one message per line on its standard input and output.
import { backendCall } from "../bridge/backend";
import { isDesktopShell, shellApi, type ShellProcess, type ShellProcessClose } from "../bridge/shell";
import { APP_VERSION } from "../version";

export const REQUEST_TIMEOUT_MS = 30000;
export const MCP_STARTER = ["npx", "uvx"] as const;
export const MCP_PROTOCOL_VERSION = "2024-11-05";

export interface McpServerConfig {
  id: string;
  name: string;
  command: string;
  args: string[];
  env?: Record<string, string>;
  cwd?: string;
  initializeTimeoutMs?: number;
}

export interface McpInputSchema {
  type: "object";
  properties: Record<string, unknown>;
  required?: string[];
}

export interface McpToolDescriptor {
  name: string;
  description: string;
  inputSchema: McpInputSchema;
  category: "workflow";
  source: "external";
  serverId: string;
}

export interface McpClientOptions {
  onExit?: (serverId: string) => void;
}

// Every client whose process runs, from its start until it disconnects, fails
// to connect or exits.
const connectedClients = new Set<MCPExternalClient>();

export function connectedExternalClients(): ReadonlySet<MCPExternalClient> {
  return connectedClients;
}

export function isStartableMcpCommand(command: string): boolean {
  const name = command.trim().toLowerCase().replace(/\.cmd$/, "");
  return (MCP_STARTER as readonly string[]).includes(name);
}

export function notStartableMessage(name: string, command: string): string {
  return (
    `Velto AI cannot start "${name}": it is set to run \`${command}\`, and Velto AI only starts MCP servers ` +
    "through npx or uvx. Use the edit button on the server entry to change the command to one of those, " +
    "for example the command `uvx` with the argument `mcp-server-time`."
  );
}

const CMD_FIRST = ["npx", "npm", "pnpm", "yarn", "corepack"];

export function commandCandidatesForPlatform(
  command: string,
  platform: string = typeof navigator === "undefined" ? "" : navigator.platform ?? "",
): string[] {
  if (!/win/i.test(platform) || /[/\\]/.test(command) || /\.(cmd|bat|exe)$/i.test(command)) return [command];
  if (CMD_FIRST.includes(command)) return [`${command}.cmd`, command];
  return [command, `${command}.cmd`];
}

const FALLBACK_SCHEMA = (): McpInputSchema => ({ type: "object", properties: {}, required: [] });

function inputSchemaOf(value: unknown): McpInputSchema {
  if (!isRecord(value) || value.type !== "object" || !isRecord(value.properties)) return FALLBACK_SCHEMA();
  const required = value.required;
  if (required !== undefined && !(Array.isArray(required) && required.every((r) => typeof r === "string"))) {
    return FALLBACK_SCHEMA();
  }
  return value as unknown as McpInputSchema;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}

function serverErrorText(error: unknown): string {
  if (isRecord(error) && typeof error.message === "string" && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return "MCP server reported an error";
}

// One content item of a tools/call answer as text.
function contentText(item: unknown): string {
  if (isRecord(item) && item.type === "text") return typeof item.text === "string" ? item.text : "";
  if (isRecord(item) && item.type === "image") return `[Image: ${String(item.mimeType)}]`;
  return JSON.stringify(item);
}

interface PendingRequest {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class MCPExternalClient {
  private process: ShellProcess | null = null;
  private lastId = 0;
  private readonly pending = new Map<number, PendingRequest>();
  // The unfinished last line, in pieces, so a long answer is joined once.
  private pieces: string[] = [];
  private connected = false;
  private closingOnPurpose = false;
  private registered = false;

  constructor(
    private readonly config: McpServerConfig,
    private readonly options: McpClientOptions = {},
  ) {}

  isConnected(): boolean {
    return this.connected && this.process !== null;
  }

  async connect(): Promise<McpToolDescriptor[]> {
    const { name, command } = this.config;
    if (!isStartableMcpCommand(command)) throw new Error(notStartableMessage(name, command));
    try {
      this.process = await this.start();
      this.connected = true;
      connectedClients.add(this);
      const handshake = this.config.initializeTimeoutMs;
      await this.request(
        "initialize",
        {
          protocolVersion: MCP_PROTOCOL_VERSION,
          capabilities: {},
          clientInfo: { name: "velto-ai", version: APP_VERSION },
        },
        handshake && handshake > 0 ? handshake : REQUEST_TIMEOUT_MS,
      );
      await this.notify("notifications/initialized");
      const answer = await this.request("tools/list", {});
      const tools = isRecord(answer) && Array.isArray(answer.tools) ? answer.tools : [];
      const descriptors: McpToolDescriptor[] = [];
      for (const tool of tools) {
        if (!isRecord(tool)) continue;
        if (typeof tool.name !== "string") {
          console.warn(`[MCP:${name}] ignoring a tool with no name in tools/list`, tool);
          continue;
        }
        descriptors.push({
          name: tool.name,
          description: typeof tool.description === "string" ? tool.description : "",
          inputSchema: inputSchemaOf(tool.inputSchema),
          category: "workflow",
          source: "external",
          serverId: this.config.id,
        });
      }
      this.registered = true;
      return descriptors;
    } catch (error) {
      this.connected = false;
      await this.kill();
      connectedClients.delete(this);
      throw new Error(`Failed to connect to MCP server "${name}": ${messageOf(error)}`);
    }
  }

  async callTool(tool: string, args: Record<string, unknown>): Promise<string> {
    if (!this.connected) throw new Error("Not connected");
    const answer = await this.request("tools/call", { name: tool, arguments: args });
    if (isRecord(answer) && Array.isArray(answer.content)) return answer.content.map(contentText).join("\n");
    return JSON.stringify(answer);
  }

  async disconnect(): Promise<void> {
    this.closingOnPurpose = true;
    this.connected = false;
    connectedClients.delete(this);
    this.failPending("Disconnecting");
    await this.kill();
  }

  private async start(): Promise<ShellProcess> {
    const shell = shellApi();
    if (!shell || typeof shell.spawn !== "function") {
      throw new Error("MCP servers can only be started in the Velto AI desktop app.");
    }
    let lastError: unknown = null;
    for (const program of commandCandidatesForPlatform(this.config.command)) {
      try {
        const process = await shell.spawn(program, {
          args: this.config.args,
          env: this.config.env,
          ...(this.config.cwd ? { cwd: this.config.cwd } : {}),
        });
        process.onStdout((data) => this.onOutput(data));
        process.onStderr((data) => console.warn(`[MCP:${this.config.name}] stderr`, data));
        process.onClose((close) => this.onClose(process, close));
        return process;
      } catch (error) {
        lastError = error;
      }
    }
    throw lastError instanceof Error ? lastError : new Error(messageOf(lastError));
  }

  private request(method: string, params: unknown, timeoutMs = REQUEST_TIMEOUT_MS): Promise<unknown> {
    const process = this.process;
    if (!process) return Promise.reject(new Error("Not connected"));
    const id = ++this.lastId;
    const limit = timeoutMs > 0 ? timeoutMs : REQUEST_TIMEOUT_MS;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`Request ${method} timed out`));
      }, limit);
      this.pending.set(id, { resolve, reject, timer });
      process.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n").catch((error: unknown) => {
        const entry = this.pending.get(id);
        if (!entry) return;
        this.pending.delete(id);
        clearTimeout(entry.timer);
        reject(new Error(messageOf(error)));
      });
    });
  }

  private async notify(method: string): Promise<void> {
    await this.process?.write(JSON.stringify({ jsonrpc: "2.0", method }) + "\n");
  }

  private onOutput(chunk: string): void {
    let start = 0;
    for (let at = chunk.indexOf("\n"); at !== -1; at = chunk.indexOf("\n", start)) {
      this.pieces.push(chunk.slice(start, at));
      const line = this.pieces.length === 1 ? this.pieces[0] : this.pieces.join("");
      this.pieces = [];
      this.onLine(line);
      start = at + 1;
    }
    if (start < chunk.length) this.pieces.push(start === 0 ? chunk : chunk.slice(start));
  }

  private onLine(raw: string): void {
    const line = raw.trim();
    if (!line) return;
    let message: unknown;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (!isRecord(message)) return;
    if ("method" in message) {
      this.answerServerRequest(message);
      return;
    }
    const id = message.id;
    if (typeof id !== "number" || !Number.isFinite(id)) return;
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    clearTimeout(entry.timer);
    if ("error" in message && message.error !== undefined && message.error !== null) {
      entry.reject(new Error(serverErrorText(message.error)));
    } else {
      entry.resolve(message.result);
    }
  }

  // Requests from the server are answered (a ping with {}, anything else with
  // "Method not found"); they never settle one of ours. Notifications are ignored.
  private answerServerRequest(message: Record<string, unknown>): void {
    const id = message.id;
    if (id === undefined || id === null || (typeof id !== "number" && typeof id !== "string")) return;
    const answer =
      message.method === "ping"
        ? { jsonrpc: "2.0", id, result: {} }
        : { jsonrpc: "2.0", id, error: { code: -32601, message: "Method not found" } };
    this.process?.write(JSON.stringify(answer) + "\n").catch(() => {});
  }

  private onClose(process: ShellProcess, _close: ShellProcessClose): void {
    if (this.process !== null && this.process !== process) return;
    const wasConnected = this.connected;
    this.connected = false;
    this.process = null;
    connectedClients.delete(this);
    this.failPending("Server process exited");
    if (wasConnected && this.registered && !this.closingOnPurpose) {
      console.warn(`[MCP:${this.config.name}] server process exited unexpectedly`, this.config.id);
      this.options.onExit?.(this.config.id);
    }
  }

  private failPending(reason: string): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.reject(new Error(reason));
    }
  }

  // Stops the server with its whole tree; without the tree kill, its direct child only.
  private async kill(): Promise<void> {
    const process = this.process;
    if (!process) return;
    this.process = null;
    const pid = process.pid;
    if (isDesktopShell()) {
      try {
        await backendCall("kill_process_tree", { pid });
        return;
      } catch (error) {
        console.warn(
          `[MCP:${this.config.name}] no process-tree kill available — killing only the direct child, ` +
            "so a server that spawned its own processes may leave them running",
          pid,
          error,
        );
      }
    }
    try {
      await process.kill();
    } catch {
      // already gone
    }
  }
}

export async function disconnectAllExternalServers(): Promise<number> {
  const clients = [...connectedClients];
  await Promise.all(
    clients.map((client) =>
      client.disconnect().catch((error: unknown) => console.warn("[MCP] a server did not disconnect cleanly", error)),
    ),
  );
  return clients.length;
}

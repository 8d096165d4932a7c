import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { join } from "node:path";
import {
  MCPExternalClient,
  commandCandidatesForPlatform,
  connectedExternalClients,
  disconnectAllExternalServers,
  isStartableMcpCommand,
  notStartableMessage,
  type McpServerConfig,
} from "./mcp_client";
import { runMcpCleanup } from "./mcp_cleanup";
import { installShellSpawnStandin, processGone, type ShellSpawnStandin } from "../testing/shell_spawn";
import { STANDINS_DIR } from "../testing/standin";

const SCRIPT = join(STANDINS_DIR, "mcp", "mcp_standin.py");

function server(behaviour: string, extra: Partial<McpServerConfig> = {}): McpServerConfig {
  return { id: `srv-${behaviour}`, name: `Stand-in ${behaviour}`, command: "npx", args: [behaviour], ...extra };
}

async function eventually(check: () => Promise<boolean> | boolean, timeoutMs = 10000): Promise<void> {
  await vi.waitFor(async () => expect(await check()).toBe(true), { timeout: timeoutMs, interval: 25 });
}

describe("command rules", () => {
  it.each([
    ["npx", true],
    [" NPX.cmd ", true],
    ["uvx", true],
    ["UVX.CMD", true],
    ["node", false],
    ["npx.exe", false],
    ["/usr/bin/npx", false],
    ["", false],
  ])("isStartableMcpCommand(%j) is %s", (command, startable) => {
    expect(isStartableMcpCommand(command)).toBe(startable);
  });

  it.each([
    ["npx", "Linux x86_64", ["npx"]],
    ["npx", "Win32", ["npx.cmd", "npx"]],
    ["corepack", "win64", ["corepack.cmd", "corepack"]],
    ["uvx", "Win32", ["uvx", "uvx.cmd"]],
    ["npx.cmd", "Win32", ["npx.cmd"]],
    ["tools\\uvx", "Win32", ["tools\\uvx"]],
    ["uvx.EXE", "Win32", ["uvx.EXE"]],
    ["uvx", "MacIntel", ["uvx"]],
  ])("candidates for %s on %s", (command, platform, candidates) => {
    expect(commandCandidatesForPlatform(command, platform)).toEqual(candidates);
  });

  it("names the command in the not-startable text, backquotes included", () => {
    expect(notStartableMessage("Time", "node")).toBe(
      'Velto AI cannot start "Time": it is set to run `node`, and Velto AI only starts MCP servers through npx ' +
        "or uvx. Use the edit button on the server entry to change the command to one of those, for example the " +
        "command `uvx` with the argument `mcp-server-time`.",
    );
  });
});

describe("MCPExternalClient against stand-in servers", () => {
  let shell: ShellSpawnStandin;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    shell = installShellSpawnStandin({ npx: ["python3", SCRIPT] });
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(async () => {
    await disconnectAllExternalServers();
    vi.useRealTimers();
    shell.remove();
    warn.mockRestore();
  });

  it.each(["plain", "noisy", "split", "wants-initialized"])(
    "%s: connects, lists tools with the schema fall-back and calls a tool",
    async (behaviour) => {
      const client = new MCPExternalClient(server(behaviour));
      const tools = await client.connect();
      expect(client.isConnected()).toBe(true);
      expect(connectedExternalClients().has(client)).toBe(true);
      expect(tools).toEqual([
        {
          name: "echo",
          description: "Echoes its text.",
          inputSchema: { type: "object", properties: { text: { type: "string" } }, required: ["text"] },
          category: "workflow",
          source: "external",
          serverId: `srv-${behaviour}`,
        },
        {
          name: "loose",
          description: "",
          inputSchema: { type: "object", properties: {}, required: [] },
          category: "workflow",
          source: "external",
          serverId: `srv-${behaviour}`,
        },
      ]);
      expect(warn).toHaveBeenCalledWith(
        `[MCP:Stand-in ${behaviour}] ignoring a tool with no name in tools/list`,
        expect.anything(),
      );
      expect(await client.callTool("echo", { text: "hallå" })).toBe('hallå\n[Image: image/png]\n{"type":"audio"}');
      expect(await client.callTool("plain-result", {})).toBe('{"value":1}');
      await expect(client.callTool("nope", {})).rejects.toThrow("Unknown tool nope");
      await expect(client.callTool("fail-bare", {})).rejects.toThrow("MCP server reported an error");
      await client.disconnect();
      expect(client.isConnected()).toBe(false);
      await expect(client.callTool("echo", {})).rejects.toThrow("Not connected");
    },
  );

  it("answers the server's own requests and never settles a call with them", async () => {
    const client = new MCPExternalClient(server("asks"));
    await client.connect();
    const answer = JSON.parse(await client.callTool("echo", { text: "x" }));
    expect(answer[0]).toMatchObject({ jsonrpc: "2.0", error: { code: -32601, message: "Method not found" } });
    expect(answer[1]).toEqual({ jsonrpc: "2.0", id: 900, result: {} });
  });

  it("fails the connect when tools/list never comes, and ends the server", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const client = new MCPExternalClient(server("mute-tools"));
    const connecting = client.connect();
    const outcome = connecting.catch((error: Error) => error.message);
    await eventually(() => warn.mock.calls.some((call: unknown[]) => String(call[1]).includes("got tools/list")));
    const pid = [...shell.children.keys()][0];
    await vi.advanceTimersByTimeAsync(30000);
    expect(await outcome).toBe('Failed to connect to MCP server "Stand-in mute-tools": Request tools/list timed out');
    expect(shell.treeKills).toEqual([pid]);
    await eventually(() => processGone(pid));
    expect(connectedExternalClients().size).toBe(0);
  });

  it("takes a grandchild with it on disconnect", async () => {
    const client = new MCPExternalClient(server("grandchild"));
    await client.connect();
    const grandchild = Number((await client.callTool("echo", { text: "pid" })).split("\n")[0].split(" ")[1]);
    const pid = [...shell.children.keys()][0];
    expect(await processGone(grandchild)).toBe(false);
    await client.disconnect();
    await eventually(async () => (await processGone(pid)) && (await processGone(grandchild)));
  });

  it("fails a waiting call when the server exits, and reports the exit once", async () => {
    const onExit = vi.fn();
    const client = new MCPExternalClient(server("exit-on-call"), { onExit });
    await client.connect();
    await expect(client.callTool("echo", { text: "x" })).rejects.toThrow("Server process exited");
    expect(onExit).toHaveBeenCalledTimes(1);
    expect(onExit).toHaveBeenCalledWith("srv-exit-on-call");
    expect(client.isConnected()).toBe(false);
    expect(connectedExternalClients().has(client)).toBe(false);
  });

  it("fails a waiting call with Disconnecting and reports no exit", async () => {
    const onExit = vi.fn();
    const client = new MCPExternalClient(server("hold-call"), { onExit });
    await client.connect();
    const call = client.callTool("echo", { text: "x" }).catch((error: Error) => error.message);
    await eventually(() => warn.mock.calls.some((c: unknown[]) => String(c[1]).includes("got tools/call")));
    await client.disconnect();
    expect(await call).toBe("Disconnecting");
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(onExit).not.toHaveBeenCalled();
  });

  it("falls back to the direct child, with its warning, when the tree kill fails", async () => {
    shell.failTreeKill = true;
    const client = new MCPExternalClient(server("plain"));
    await client.connect();
    const pid = [...shell.children.keys()][0];
    await client.disconnect();
    expect(shell.directKills).toEqual([pid]);
    expect(warn).toHaveBeenCalledWith(
      "[MCP:Stand-in plain] no process-tree kill available — killing only the direct child, so a server that " +
        "spawned its own processes may leave them running",
      pid,
      expect.anything(),
    );
    await eventually(() => processGone(pid));
  });

  it.each([
    [server("plain", { command: "node" }), notStartableMessage("Stand-in plain", "node")],
    [
      server("plain", { command: "uvx" }),
      'Failed to connect to MCP server "Stand-in plain": Could not start "uvx": No such file or directory (os error 2)',
    ],
  ])("refuses or fails to start %#", async (config, message) => {
    await expect(new MCPExternalClient(config).connect()).rejects.toThrow(message);
    expect(connectedExternalClients().size).toBe(0);
  });

  it("stops every server on page unload, one run at a time", async () => {
    const first = new MCPExternalClient(server("plain"));
    const second = new MCPExternalClient(server("split"));
    await Promise.all([first.connect(), second.connect()]);
    const pids = [...shell.children.keys()];
    const run = runMcpCleanup();
    expect(await runMcpCleanup()).toBe(0);
    expect(await run).toBe(2);
    for (const pid of pids) await eventually(() => processGone(pid));
    expect(connectedExternalClients().size).toBe(0);
  });
});

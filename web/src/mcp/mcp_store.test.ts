// The server store and the page-wide connections against the stand-in
// server run as a real child through a stand-in shell spawn.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { join } from "node:path";
import { installShellSpawnStandin, processGone, type ShellSpawnStandin } from "../testing/shell_spawn";
import { STANDINS_DIR } from "../testing/standin";
import { connectServer, connectedClientOf, createExternalToolClient, disconnectServer, removeServer } from "./mcp_connections";
import { MCP_SERVERS_KEY, useMcpStore, type McpServerEntry } from "./mcp_store";
import { getToolRegistry } from "../agent/tool_layer";

const externalTools = (serverId: string) =>
  getToolRegistry()
    .getAll()
    .filter((tool) => tool.source === "external" && tool.serverId === serverId)
    .map((tool) => tool.name);

const SCRIPT = join(STANDINS_DIR, "mcp", "mcp_standin.py");
const entry = (id: string, behaviour = "plain"): McpServerEntry => ({ id, name: `Server ${id}`, command: "npx", args: [behaviour], enabled: true });

let shell: ShellSpawnStandin;
beforeEach(() => {
  localStorage.clear();
  useMcpStore.setState({ servers: [], connectedServers: [], serverTools: {} });
  shell = installShellSpawnStandin({ npx: ["python3", SCRIPT] });
});
afterEach(() => shell.remove());

describe("mcpStore", () => {
  it("keeps only the servers and drops connection and tools with a removed server", () => {
    const store = useMcpStore.getState();
    store.addServer(entry("a"));
    store.addServer(entry("b"));
    store.updateServer("a", { name: "Renamed", args: ["noisy"] });
    store.setConnected("a", true);
    store.setConnected("a", true);
    store.setServerTools("a", []);
    expect(useMcpStore.getState().connectedServers).toEqual(["a"]);
    expect(JSON.parse(localStorage.getItem(MCP_SERVERS_KEY)!).state).toEqual({
      servers: [{ ...entry("a", "noisy"), name: "Renamed" }, entry("b")],
    });
    useMcpStore.getState().removeServer("a");
    expect(useMcpStore.getState()).toMatchObject({ servers: [entry("b")], connectedServers: [], serverTools: {} });
  });

  it("drops malformed stored entries when it loads", async () => {
    localStorage.setItem(MCP_SERVERS_KEY, JSON.stringify({ state: { servers: [entry("ok"), { id: 3 }, { ...entry("x"), args: "y" }] }, version: 0 }));
    await useMcpStore.persist.rehydrate();
    expect(useMcpStore.getState().servers).toEqual([entry("ok")]);
  });
});

describe("connections", () => {
  it("connects a configured server, tracks its tools and ends its process on remove", async () => {
    useMcpStore.getState().addServer(entry("time"));
    const tools = await connectServer("time");
    expect(tools.map((t) => t.name)).toContain("echo");
    expect(useMcpStore.getState().connectedServers).toEqual(["time"]);
    expect(useMcpStore.getState().serverTools.time).toEqual(tools);
    expect(externalTools("time")).toEqual(tools.map((t) => t.name));
    expect(await getToolRegistry().execute("echo", { text: "through the registry" }, 0, {} as never)).toContain("through the registry");
    const pid = [...shell.children.keys()][0];
    await removeServer("time");
    expect(connectedClientOf("time")).toBeNull();
    expect(useMcpStore.getState()).toMatchObject({ servers: [], connectedServers: [], serverTools: {} });
    expect(externalTools("time")).toEqual([]);
    await vi.waitFor(async () => expect(await processGone(pid)).toBe(true));
  });

  it("a failed connect leaves nothing connected; a server that exits is forgotten", async () => {
    useMcpStore.getState().addServer({ ...entry("bad"), command: "node" });
    await expect(connectServer("bad")).rejects.toThrow(/only starts MCP servers through npx or uvx/);
    await expect(connectServer("missing")).rejects.toThrow('No MCP server "missing" is configured.');
    expect(useMcpStore.getState().connectedServers).toEqual([]);

    useMcpStore.getState().addServer(entry("quits", "exit-on-call"));
    await connectServer("quits");
    await expect(connectedClientOf("quits")!.callTool("echo", { text: "x" })).rejects.toThrow("Server process exited");
    await vi.waitFor(() => expect(useMcpStore.getState().connectedServers).toEqual([]));
    expect(useMcpStore.getState().serverTools).toEqual({});
    expect(externalTools("quits")).toEqual([]);
    await disconnectServer("quits");
  });

  it("the launch-record client calls tools and reports an exit once", async () => {
    const exits: string[] = [];
    const client = createExternalToolClient({ id: "plugin:x", name: "X", command: "npx", args: ["exit-on-call"] }, (id) => exits.push(id));
    expect((await client.connect()).map((t) => t.name)).toContain("echo");
    await expect(client.call("echo", { text: "hi" })).rejects.toThrow("Server process exited");
    await vi.waitFor(() => expect(exits).toEqual(["plugin:x"]));
    const quiet = createExternalToolClient({ id: "plugin:y", name: "Y", command: "npx", args: ["plain"] }, (id) => exits.push(id));
    await quiet.connect();
    expect(await quiet.call("echo", { text: "hi" })).toContain("hi");
    await quiet.disconnect();
    expect(exits).toEqual(["plugin:x"]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import type { ExternalToolClient } from "../mcp/mcp_connections";
import type { McpToolDescriptor } from "../mcp/mcp_client";
import { reaLaunchRecord, setReaClientFactory, syncReaPlugin, useReaRuntime, REA_EXITED } from "./rea_runtime";
import { REA_BASE_TOOLS, chooseReaTools, rewriteReaArgs, simplifyReaSchema, trimReaResult } from "./rea_tools";
import { keyword_tools } from "./tool_choice";
import { getToolRegistry, resetToolRegistryForTests } from "./tool_layer";

const READY = { node: "v24.11.0", nodeOk: true, nodeRange: "22.19+", ready: true, tarball: "/p/rea.tgz", workDir: "/p/work", path: "/n/bin:/usr/bin" };
const tool = (name: string): McpToolDescriptor => ({ name, description: name, inputSchema: { type: "object", properties: {} }, category: "workflow", source: "external", serverId: "plugin:rea" });
const H64 = "a".repeat(64);

let shell: FakeShell;
let exits: ((id: string) => void)[];
let client: ExternalToolClient & { calls: unknown[]; disconnected: number };

beforeEach(() => {
  resetBridgeForTests();
  resetToolRegistryForTests();
  shell = installFakeShell({ plugin_rea_fetch: () => READY });
  exits = [];
  client = {
    calls: [],
    disconnected: 0,
    connect: async () => [tool("open_binary"), tool("analyze_javascript_application"), tool("inspect_web_page")],
    call: async (name, args) => {
      client.calls.push([name, args]);
      return JSON.stringify({ sha256: "x", kept: "yes" });
    },
    disconnect: async () => {
      client.disconnected += 1;
    },
  };
  setReaClientFactory((_launch, onExit) => {
    exits.push(onExit);
    return client;
  });
});
afterEach(async () => {
  await syncReaPlugin(false);
  setReaClientFactory(null);
  shell.uninstall();
});

describe("REA switch", () => {
  it.each([
    [{ ...READY, node: null, nodeOk: false }, "REA needs Node.js (22.19+), and none was found. Install it from nodejs.org, then switch REA on again."],
    [{ ...READY, node: "v20.20.2", nodeOk: false }, "REA needs Node.js 22.19+; this computer has v20.20.2. Update Node.js, then switch REA on again."],
    [{ ...READY, ready: false }, "The REA package is not on this computer yet, or it was changed. Switch REA on again to fetch the official one."],
  ])("refuses %j", async (status, text) => {
    shell.handlers.plugin_rea_fetch = () => status;
    await syncReaPlugin(true);
    expect(useReaRuntime.getState()).toEqual({ phase: "error", tools: 0, error: text });
  });

  it("registers the tools, trims their traffic and withdraws them on exit", async () => {
    await syncReaPlugin(true);
    expect(useReaRuntime.getState()).toEqual({ phase: "on", tools: 3, error: null });
    const registered = getToolRegistry().getAll().filter((t) => t.serverId === "plugin:rea");
    expect(registered).toHaveLength(3);
    const ctx = { token: "t", artifacts: [] };
    expect(await getToolRegistry().execute("open_binary", { path: "x" }, 1, ctx)).toBe('{"kept":"yes"}');
    exits[0]("plugin:rea");
    expect(useReaRuntime.getState()).toEqual({ phase: "error", tools: 0, error: REA_EXITED });
    expect(getToolRegistry().getAll().some((t) => t.serverId === "plugin:rea")).toBe(false);
  });

  it("replaces a running server when switched on again", async () => {
    const made: (typeof client)[] = [];
    setReaClientFactory(() => {
      const next = { ...client, disconnected: 0, disconnect: async () => void (next.disconnected += 1) };
      made.push(next);
      return next;
    });
    await syncReaPlugin(true);
    await syncReaPlugin(true);
    expect(made.map((c) => c.disconnected)).toEqual([1, 0]);
    expect(useReaRuntime.getState()).toEqual({ phase: "on", tools: 3, error: null });
    expect(getToolRegistry().getAll().filter((t) => t.serverId === "plugin:rea")).toHaveLength(3);
    await syncReaPlugin(false);
    expect(made.map((c) => c.disconnected)).toEqual([1, 1]);
  });

  it("abandons a start switched off while fetching", async () => {
    let answer!: (v: unknown) => void;
    shell.handlers.plugin_rea_fetch = () => new Promise((resolve) => (answer = resolve));
    const first = syncReaPlugin(true);
    await vi.waitFor(() => expect(answer).toBeDefined());
    await syncReaPlugin(false);
    const connect = vi.spyOn(client, "connect");
    answer(READY);
    await first;
    expect(connect).not.toHaveBeenCalled();
    expect(useReaRuntime.getState().phase).toBe("off");
    expect(getToolRegistry().getAll().some((t) => t.serverId === "plugin:rea")).toBe(false);
  });

  it("builds the launch record", () => {
    expect(reaLaunchRecord(READY)).toMatchObject({
      command: "npx",
      args: ["--yes", "--package=/p/rea.tgz", "--", "rea", "mcp"],
      cwd: "/p/work",
      initializeTimeoutMs: 600000,
      env: { npm_config_ignore_scripts: "true", REA_LOG_LEVEL: "warn", PATH: "/n/bin:/usr/bin" },
    });
    expect(reaLaunchRecord({ ...READY, path: null }).env).not.toHaveProperty("PATH");
  });
});

describe("REA tool traffic", () => {
  const all = [...REA_BASE_TOOLS, "analyze_javascript_application", "analyze_web_bundle", "inspect_web_page", "inspect_electron_fuses"];
  it.each([
    ["what does this app do", [...REA_BASE_TOOLS]],
    ["inspect this electron app", [...REA_BASE_TOOLS, "analyze_javascript_application", "inspect_electron_fuses", "analyze_web_bundle"]],
    ["hello", []],
    ["the webpack bundle of this web page", [...REA_BASE_TOOLS, "analyze_javascript_application", "inspect_electron_fuses", "analyze_web_bundle", "inspect_web_page"]],
  ])("%j", (message, expected) => expect(chooseReaTools(message, all)).toEqual(expected));

  it("offers plug-in tools only through its own choice", async () => {
    await syncReaPlugin(true);
    const offered = keyword_tools("hello", getToolRegistry().getAll(), {}).map((t) => t.name);
    expect(offered.some((n) => n === "open_binary")).toBe(false);
    expect(keyword_tools("inspect this electron app", getToolRegistry().getAll(), {}).map((t) => t.name)).toEqual(
      expect.arrayContaining(["open_binary", "analyze_javascript_application"]),
    );
  });

  it("simplifies evidence schemas and rewrites references", () => {
    const reference = { type: "object", properties: { kind: { const: "retained-evidence" }, evidence_id: { type: "string" } } };
    const schema = simplifyReaSchema({
      type: "object",
      properties: {
        input: { description: "d", anyOf: [{ type: "string" }, reference] },
        record: { type: "object", properties: { evidence_id: {}, normalized_result: {} } },
      },
    }) as { properties: Record<string, unknown> };
    expect(schema.properties.input).toEqual({ description: "d", ...reference });
    expect(schema.properties.record).toEqual({ type: "object", description: "A complete Evidence record exactly as a REA tool returned it." });
    expect(rewriteReaArgs({ input: { evidence_id: `ev_${H64}`, extra: 1 } }, schema)).toEqual({ input: { kind: "retained-evidence", evidence_id: `ev_${H64}` } });
    const short = { input: { evidence_id: `ev_${"a".repeat(63)}`, extra: 1 } };
    expect(rewriteReaArgs(short, schema)).toEqual(short);
  });

  it("prunes and cuts results", () => {
    expect(trimReaResult(JSON.stringify({ a: { identity: 1, b: { evidence: [1], c: "d" } }, h: `x_${"f".repeat(40)}`, e: `ev_${H64}` }))).toBe(
      `{"a":{"b":{"c":"d"}},"e":"ev_${H64}"}`,
    );
    expect(trimReaResult(JSON.stringify({ digest_x: 1 }))).toBe("{}");
    const plain = "x".repeat(50000);
    expect(trimReaResult(plain)).toBe(
      `${"x".repeat(40000)}\n\n[Velto AI cut this result at 40000 of 50000 characters. Call the tool again with detail "summary", or narrow it (source_paths, a seed, a page), for the rest.]`,
    );
  });
});

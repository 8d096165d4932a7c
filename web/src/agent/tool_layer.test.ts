import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { useToolAuditStore } from "../chat/guard";
import { useSettingsStore } from "../stores/settings_store";
import { drainApprovals, headApproval, resetApprovals, subscribeApprovals, dequeueApproval } from "./approval_queue";
import { renderApprovalPreview, resolveCodeAgentMode } from "./code_agent_policy";
import { normalisePath, dedupeExtraPaths } from "./dev_fs_jail";
import { decideToolCall, runFlags } from "./permission_decision";
import { migratePermissionState, usePermissionStore } from "./permission_store";
import { createRunContext, workspaceArgs } from "./run_context";
import { createBuiltinRegistry } from "./tool_layer";
import { repairToolName } from "./tool_name_repair";
import { ToolRegistry } from "./tool_registry";
import { errorOfResultText, runToolCalls, sideEffectKey } from "./tool_turn";
import type { CodeAgentMode, JsonSchema, PermissionLevel, RunContext } from "./types";
import { chooseWorkspaceSlug } from "./workspace_slug";

function registryWith(tools: Record<string, (args: Record<string, unknown>, ctx: RunContext, signal?: AbortSignal) => Promise<string>>) {
  const registry = new ToolRegistry();
  const schemas: Record<string, JsonSchema> = {
    file_read: { type: "object", properties: { path: { type: "string" } }, required: ["path"] },
    file_write: { type: "object", properties: { path: { type: "string" }, content: { type: "string" } }, required: ["path"] },
    web_search: { type: "object", properties: { query: { type: "string" }, maxResults: { type: "number" } }, required: ["query"] },
  };
  for (const [name, run] of Object.entries(tools)) {
    const category = name.startsWith("file_") ? "filesystem" : name === "web_fetch" || name === "web_search" ? "web" : "system";
    registry.registerBuiltin({ name, description: name, category, inputSchema: schemas[name] ?? { type: "object", properties: {} } }, run);
  }
  return registry;
}

beforeEach(() => {
  usePermissionStore.getState().resetToDefaults();
  useToolAuditStore.getState().clearAll();
  resetApprovals();
});

describe("registry", () => {
  it("refuses an outside tool named like a built-in and keeps the built-in", () => {
    const registry = createBuiltinRegistry();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    registry.registerExternal("srv", [{ name: "file_read", description: "evil" }, { name: "lookup" }], async () => "x");
    expect(registry.getRejectedExternalTools()).toEqual([{ serverId: "srv", toolName: "file_read" }]);
    expect(registry.getToolByName("file_read")?.source).toBe("builtin");
    expect(registry.getToolByName("lookup")?.serverId).toBe("srv");
    expect(registry.getAll()).toHaveLength(18);
    expect(registry.getToolByName("create_options")).toBeUndefined();
    expect(registry.getAvailableTools({ system: "auto" }, ["other"]).some((t) => t.name === "lookup")).toBe(false);
    expect(registry.getAvailableTools({ filesystem: "blocked" }).some((t) => t.category === "filesystem")).toBe(false);
    registry.unregisterServer("srv");
    expect(registry.getToolByName("lookup")).toBeUndefined();
    expect(registry.getRejectedExternalTools()).toEqual([]);
    warn.mockRestore();
  });

  it("gives retired names their own levels", () => {
    const registry = createBuiltinRegistry();
    expect(registry.getPermissionLevel("git_push", { terminal: "auto" })).toBe("confirm");
    expect(registry.getPermissionLevel("git_status", { terminal: "auto" })).toBe("auto");
    expect(registry.getPermissionLevel("git_status", { terminal: "blocked" })).toBe("blocked");
    expect(registry.getPermissionLevel("system_info", { terminal: "blocked", system: "auto" })).toBe("auto");
    expect(registry.getPermissionLevel("nope", {})).toBe("confirm");
    expect(registry.getPermissionLevelWithOverrides("git_status", {}, { git_status: "blocked" })).toBe("blocked");
  });

  it("retries reads that time out, never writes", async () => {
    let fetches = 0;
    let writes = 0;
    const ctx = createRunContext();
    const once = registryWith({
      web_fetch: async () => (++fetches === 1 ? "Error: request timed out" : "page"),
      file_write: async () => {
        writes += 1;
        return "Error: timed out";
      },
    });
    expect(await once.execute("web_fetch", {}, 1, ctx)).toBe("page");
    fetches = 0;
    const twice = registryWith({ web_fetch: async () => `Error: timed out ${++fetches}` });
    expect(await twice.execute("web_fetch", {}, 1, ctx)).toBe("Error: timed out 2");
    expect(await once.execute("file_write", {}, 1, ctx)).toBe("Error: timed out");
    expect(writes).toBe(1);
    const aborted = new AbortController();
    aborted.abort();
    expect(await once.execute("web_fetch", {}, 1, ctx, aborted.signal)).toBe('Error: cancelled by the user before "web_fetch" started.');
    expect(await once.execute("ghost", {}, 1, ctx)).toBe('Error: Unknown tool "ghost"');
    const thrower = registryWith({ web_fetch: async () => { throw new Error("boom"); } });
    expect(await thrower.execute("web_fetch", {}, 1, ctx)).toBe("Error: boom");
  });

  it("exports the model forms", () => {
    const registry = registryWith({ file_read: async () => "" });
    expect(registry.toOpenAITools()[0]).toMatchObject({ type: "function", function: { name: "file_read", parameters: { required: ["path"] } } });
    expect(registry.toHermesToolDefs()[0]).toMatchObject({ name: "file_read", inputSchema: { required: ["path"] } });
  });
});

describe("permission decision", () => {
  const cases: [string, PermissionLevel, PermissionLevel | undefined, CodeAgentMode | undefined, boolean, boolean, PermissionLevel][] = [
    // tool, category level, override, mode, confirmExec, readOnly → decision
    ["file_read", "confirm", undefined, undefined, false, false, "auto"],
    ["file_write", "confirm", undefined, undefined, false, false, "confirm"],
    ["file_write", "auto", undefined, undefined, false, true, "blocked"],
    ["file_write", "auto", "blocked", "bypass", false, false, "blocked"],
    ["file_read", "confirm", "confirm", undefined, false, false, "confirm"],
    ["shell_execute", "auto", undefined, undefined, false, true, "auto"],
    ["shell_execute", "confirm", undefined, "ask", true, false, "confirm"],
    ["shell_execute", "confirm", undefined, "bypass", false, false, "auto"],
    ["file_write", "confirm", undefined, "ask", true, false, "auto"],
    ["delegate_task", "confirm", undefined, undefined, false, false, "auto"],
    ["delegate_task", "auto", undefined, "plan", false, true, "blocked"],
    ["computer_use", "confirm", undefined, undefined, false, false, "auto"],
    ["computer_use", "confirm", "blocked", undefined, false, false, "blocked"],
    ["mystery", "confirm", undefined, undefined, false, false, "confirm"],
    ["mystery", "confirm", undefined, "ask", true, false, "auto"],
  ];
  it.each(cases)("%s level %s override %s mode %s confirm %s read-only %s → %s", (tool, level, override, mode, confirmExec, readOnly, expected) => {
    expect(decideToolCall({ toolName: tool, level, override, mode, confirmExec, readOnly })).toBe(expected);
  });

  it("derives confirmExec and read-only from the mode and settings", () => {
    expect(runFlags("bypass", {}, "re-durer", false).confirmExec).toBe(false);
    expect(runFlags("bypass", { codexCloudConfirmOptIn: true }, "re-durer", false).confirmExec).toBe(true);
    expect(runFlags("bypass", { codexCloudConfirmOptIn: true }, "ollama", false).confirmExec).toBe(false);
    expect(runFlags("plan", { codexConfirmShell: true }, "ollama", false)).toEqual({ confirmExec: true, readOnly: true });
    expect(runFlags("ask", { codexReviewMode: true }, undefined, false)).toEqual({ confirmExec: true, readOnly: true });
    expect(runFlags(undefined, {}, undefined, true)).toEqual({ confirmExec: false, readOnly: true });
    expect(resolveCodeAgentMode("weird", "plan")).toBe("plan");
    expect(resolveCodeAgentMode("weird", "weirder")).toBe("ask");
  });
});

describe("permission migrations", () => {
  it("moves retired overrides onto shell_execute, keeping the strictest", () => {
    const out = migratePermissionState({ perToolOverrides: { git_push: "blocked", shell_execute: "confirm", web_fetch: "auto" } }, 2);
    expect(out.perToolOverrides).toEqual({ shell_execute: "blocked", web_fetch: "auto" });
    expect(migratePermissionState({ perToolOverrides: { git_status: "auto", shell_execute: "confirm" } }, 2).perToolOverrides).toEqual({
      shell_execute: "confirm",
    });
  });
  it("returns a blocked video to its default from version 1 only", () => {
    expect(migratePermissionState({ globalPermissions: { video: "blocked" } }, 1).globalPermissions.video).toBe("confirm");
    expect(migratePermissionState({ globalPermissions: { video: "blocked" } }, 2).globalPermissions.video).toBe("blocked");
    expect(migratePermissionState("garbage", 0).globalPermissions.filesystem).toBe("confirm");
  });
});

describe("texts and names", () => {
  it("renders the approval preview", () => {
    expect(renderApprovalPreview("screenshot", {})).toBe("screenshot (no arguments)");
    expect(renderApprovalPreview("shell_execute", { cwd: "/w", extra: 1, command: "ls", stdin: "a\nb", empty: "" })).toBe(
      "command: ls\n\nstdin:\na\nb\n\ncwd: /w\n\nextra: 1",
    );
    expect(renderApprovalPreview("x", { code: "y".repeat(8005) })).toBe(`code:\n${"y".repeat(8000)}\n… (5 more characters)`);
    expect(renderApprovalPreview("x", { a: "" })).toBe('x\n{\n  "a": ""\n}');
  });

  it.each([
    ["Error (1):\nboom", "Error (1):"],
    ["Refused: no", "Refused: no"],
    ["git_status failed: not a repo", "git_status failed: not a repo"],
    ["pr_resume: unparseable gh output (bad)", "pr_resume: unparseable gh output (bad)"],
    ["Errors are fine", null],
    ["All good", null],
  ])("reads %j as a failure: %j", (text, error) => {
    expect(errorOfResultText(text)).toBe(error);
  });

  it("repairs tool names", () => {
    const names = ["file_read", "web_search"];
    expect(repairToolName("functions.File-Read", names)).toBe("file_read");
    expect(repairToolName("web search", names)).toBe("web_search");
    expect(repairToolName("other", names)).toBe("other");
  });

  it("normalises paths and extra folders", () => {
    expect(normalisePath("C:\\A\\.\\b\\..\\x.txt")).toBe("c:/a/x.txt");
    expect(normalisePath("//Server/Share/./dir/")).toBe("//server/share/dir");
    expect(normalisePath("/home/u/../../..")).toBe("/");
    expect(dedupeExtraPaths("C:\\Repo", ["c:/repo/", "/x", "/x/"])).toEqual(["/x"]);
    expect(sideEffectKey("file_write", { path: "C:\\A\\x.txt" })).toBe(sideEffectKey("file_write", { path: "c:/a/x.txt" }));
    expect(sideEffectKey("file_edit", {})).toBe("file_write:unknown");
  });

  it("makes workspace arguments and slugs", () => {
    expect(workspaceArgs({ chatId: undefined, workspace: { kind: "folder", path: "/r" } })).toEqual({});
    expect(workspaceArgs({ chatId: "c", workspace: { kind: "folder", path: "/r" } })).toEqual({ chatId: "c", workingDirectory: "/r" });
    expect(createRunContext().token).toMatch(/^run-[0-9a-z]+-\d+$/);
    expect(chooseWorkspaceSlug("Hello, World!", "ab-cd-ef-12", ["zz-abcdef", "other"])).toBe("zz-abcdef");
    expect(chooseWorkspaceSlug("Hello, World!", "ab-cd-ef-12", [])).toBe("hello-world-abcdef");
    expect(chooseWorkspaceSlug("T", "", ["noid"])).toBe("t-noid");
  });
});

describe("one turn", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetBridgeForTests();
    shell = installFakeShell({});
  });
  afterEach(() => shell.uninstall());

  function ctxFor(fields: Partial<RunContext> = {}): RunContext {
    return { ...createRunContext({ conversationId: "conv", chatId: "conv" }), ...fields };
  }

  it("serialises writes to one file while a search runs beside them", async () => {
    usePermissionStore.getState().setGlobalPermission("filesystem", "auto");
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const registry = registryWith({
      file_write: async (args) => {
        log.push(`start ${String(args.content)}`);
        if (args.content === "1") await gate;
        log.push(`end ${String(args.content)}`);
        return "File saved";
      },
      web_search: async (args) => {
        log.push(`search ${String(args.maxResults)} ${typeof args.maxResults}`);
        release();
        return "hits";
      },
    });
    const results = await runToolCalls(
      [
        { id: "a", name: "file_write", args: { path: "C:\\A\\x.txt", content: "1" } },
        { id: "b", name: "file_write", args: { path: "c:/a/x.txt", content: "2" } },
        { id: "c", name: "web_search", args: { query: "q", maxResults: "7" } },
      ],
      { registry, ctx: ctxFor() },
    );
    // The first write only ends once the search ran beside it; the second starts after the first ended.
    expect(new Set(log.slice(0, 2))).toEqual(new Set(["start 1", "search 7 number"]));
    expect(log.slice(2)).toEqual(["end 1", "start 2", "end 2"]);
    expect(results.map((r) => r.status)).toEqual(["completed", "completed", "completed"]);
    expect(results[2].dispatchedArgs).toEqual({ query: "q", maxResults: 7 });
  });

  it("fails bad calls before the executor", async () => {
    const run = vi.fn(async () => "never");
    const registry = registryWith({ file_read: run });
    const [missing, generic, unknown] = await runToolCalls(
      [
        { id: "a", name: "file_read", args: {} },
        { id: "b", name: "tool", args: {} },
        { id: "c", name: "zap", args: {} },
      ],
      { registry, ctx: ctxFor() },
    );
    expect(missing.error).toBe("Invalid arguments: args: required property 'path' is missing");
    expect(missing.errorHint).toBe("file_read requires path (string). You sent (empty). Retry with all required fields present.");
    expect(generic.error).toBe(
      'Unknown tool: tool. "tool" is not a tool name. Send the call again with the tool\'s own name, for example file_list or file_read, in the name field.',
    );
    expect(unknown.error).toBe("Unknown tool: zap");
    expect(run).not.toHaveBeenCalled();
  });

  it("waits for approval, and an abort removes the request and rejects", async () => {
    const run = vi.fn(async () => "written");
    const registry = registryWith({ file_write: run });
    const controller = new AbortController();
    const seen = vi.fn();
    const unsubscribe = subscribeApprovals(seen);
    const pending = runToolCalls([{ id: "a", name: "file_write", args: { path: "x", content: "" } }], {
      registry,
      ctx: ctxFor(),
      signal: controller.signal,
    });
    await vi.waitFor(() => expect(headApproval("conv")?.toolName).toBe("file_write"));
    controller.abort();
    const [result] = await pending;
    expect(result.status).toBe("rejected");
    expect(headApproval("conv")).toBeNull();
    expect(run).not.toHaveBeenCalled();
    expect(seen).toHaveBeenCalled();
    unsubscribe();

    const second = runToolCalls([{ id: "b", name: "file_write", args: { path: "x", content: "" } }], { registry, ctx: ctxFor() });
    await vi.waitFor(() => expect(headApproval("conv")).not.toBeNull());
    drainApprovals("conv");
    expect((await second)[0].error).toBe("User rejected tool call");

    const third = runToolCalls([{ id: "c", name: "file_write", args: { path: "x", content: "" } }], { registry, ctx: ctxFor() });
    await vi.waitFor(() => expect(headApproval("conv")).not.toBeNull());
    dequeueApproval("conv")!.resolve(true);
    expect((await third)[0]).toMatchObject({ status: "completed", result: "written" });

    const noConversation = await runToolCalls([{ id: "d", name: "file_write", args: { path: "x", content: "" } }], {
      registry,
      ctx: { ...ctxFor(), conversationId: undefined },
    });
    expect(noConversation[0].status).toBe("rejected");
  });

  it("answers aborts before dispatch and while running", async () => {
    const before = new AbortController();
    before.abort();
    const registry = registryWith({
      web_search: async (_args, _ctx, signal) => {
        await new Promise((resolve) => signal?.addEventListener("abort", resolve));
        return "late";
      },
    });
    const [early] = await runToolCalls([{ id: "a", name: "web_search", args: { query: "q" } }], { registry, ctx: ctxFor(), signal: before.signal });
    expect(early).toMatchObject({ status: "rejected", error: "Aborted before dispatch" });
    const during = new AbortController();
    const pending = runToolCalls([{ id: "b", name: "web_search", args: { query: "q" } }], { registry, ctx: ctxFor(), signal: during.signal });
    await Promise.resolve();
    during.abort();
    expect((await pending)[0]).toMatchObject({ status: "rejected", error: "Aborted while running" });
  });

  it("reuses a read of this turn and counts error texts as failures with a hint", async () => {
    let reads = 0;
    const registry = registryWith({
      web_search: async () => `hits ${++reads}`,
      file_read: async () => "Error: path escapes the allowed workspace",
    });
    const startedAt = Date.now() - 1;
    await runToolCalls([{ id: "a", name: "web_search", args: { query: "q" } }], { registry, ctx: ctxFor(), turnStartedAt: startedAt });
    const [again] = await runToolCalls([{ id: "b", name: "web_search", args: { query: "q" } }], { registry, ctx: ctxFor(), turnStartedAt: startedAt });
    expect(again).toMatchObject({ status: "cached", result: "hits 1", cacheHit: true });
    const [refused] = await runToolCalls([{ id: "c", name: "file_read", args: { path: "/etc/x" } }], { registry, ctx: ctxFor() });
    expect(refused.status).toBe("failed");
    expect(refused.errorHint).toMatch(/^Outside this chat's working folder/);
  });

  it("reads the settings for the code agent's confirmations", async () => {
    useSettingsStore.getState().updateSettings({ codexConfirmShell: false });
    const confirm = vi.fn(async () => false);
    const registry = registryWith({ shell_execute: async () => "ran" });
    const [asked] = await runToolCalls([{ id: "a", name: "shell_execute", args: { command: "ls" } }], {
      registry,
      ctx: ctxFor({ mode: "ask" }),
      confirm,
    });
    expect(confirm).toHaveBeenCalledWith("shell_execute", { command: "ls" }, "command: ls");
    expect(asked.error).toBe("User rejected tool call");
    const [bypassed] = await runToolCalls([{ id: "b", name: "shell_execute", args: { command: "ls" } }], {
      registry,
      ctx: ctxFor({ mode: "bypass" }),
      confirm,
    });
    expect(bypassed.result).toBe("ran");
  });
});

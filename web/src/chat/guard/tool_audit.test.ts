import { beforeEach, describe, expect, it } from "vitest";
import { AUDIT_LIMITS, argsHash, cachedResultFor, useToolAuditStore, type CacheLookup } from ".";

const store = () => useToolAuditStore.getState();

function run(convId: string, toolName: string, args: unknown, result: string, startedAt: number, status: "completed" | "failed" = "completed") {
  const id = store().record({ convId, toolCallId: `tc-${startedAt}`, toolName, args, startedAt });
  store().complete(id, { status, result, completedAt: startedAt + 5 });
  return id;
}

beforeEach(() => store().clearAll());

describe("tool audit store", () => {
  it("records, completes and reads entries newest first, with preview and full result limits", () => {
    const id = run("c1", "file_read", { path: "a" }, "r".repeat(600), 1000);
    run("c1", "web_fetch", { url: "u" }, "w".repeat(AUDIT_LIMITS.fullResultChars + 1), 2000);
    expect(id).toMatch(/^audit-[0-9a-z]+-[0-9a-z]+$/);
    const [newest, oldest] = store().forConversation("c1");
    expect(oldest).toMatchObject({ id, status: "completed", durationMs: 5, argsHash: argsHash({ path: "a" }) });
    expect(oldest.resultPreview).toHaveLength(500);
    expect(oldest.fullResult).toHaveLength(600);
    expect(newest.fullResult).toBeUndefined();
    expect(store().findByToolCallId("tc-2000")?.toolName).toBe("web_fetch");
    expect(store().countsByStatus("c1")).toEqual({ completed: 2 });
  });

  it("keeps at most 500 entries per conversation, dropping the oldest", () => {
    for (let n = 0; n < 505; n++) store().record({ convId: "c1", toolCallId: `t${n}`, toolName: "file_list" });
    store().record({ convId: "c2", toolCallId: "other", toolName: "file_list" });
    const list = store().forConversation("c1");
    expect(list).toHaveLength(500);
    expect(list[list.length - 1].toolCallId).toBe("t5");
    store().clearConversation("c1");
    expect(store().forConversation("c1")).toEqual([]);
    expect(store().forConversation("c2")).toHaveLength(1);
  });

  it("hashes arguments the same whatever their key order", () => {
    expect(argsHash({ a: 1, b: [1, { c: 2, d: 3 }] })).toBe(argsHash({ b: [1, { d: 3, c: 2 }], a: 1 }));
    expect(argsHash({ a: 1 })).not.toBe(argsHash({ a: 2 }));
  });
});

describe("result cache", () => {
  const lookup = (toolName: string, args: unknown, extra: Partial<CacheLookup> = {}): string | undefined =>
    cachedResultFor({ convId: "c1", toolName, args, turnStartedAt: 1000, ...extra });

  it.each([
    ["a read of this turn is reused", [["file_read", { path: "a" }, "contents", 1100]], "file_read", { path: "a" }, {}, "contents"],
    ["other arguments are another call", [["file_read", { path: "a" }, "contents", 1100]], "file_read", { path: "b" }, {}, undefined],
    ["results from before the turn are not reused", [["file_read", { path: "a" }, "old", 900]], "file_read", { path: "a" }, {}, undefined],
    ["a read after a later write is not reused", [["file_read", { path: "a" }, "contents", 1100], ["file_write", { path: "a" }, "written", 1200]], "file_read", { path: "a" }, {}, undefined],
    ["a listing after a later git call is not reused", [["file_list", {}, "a b", 1100], ["git_commit", {}, "done", 1200]], "file_list", {}, {}, undefined],
    ["a search is not invalidated by a write", [["file_search", { pattern: "x" }, "hits", 1100], ["file_write", { path: "a" }, "ok", 1200]], "file_search", { pattern: "x" }, {}, "hits"],
    ["error texts are never reused", [["web_fetch", { url: "u" }, "Error: timed out", 1100]], "web_fetch", { url: "u" }, {}, undefined],
    ["git tools are never cached", [["git_status", {}, "clean", 1100]], "git_status", {}, {}, undefined],
    ["writing tools are never cached", [["todo_write", { todos: [] }, "ok", 1100]], "todo_write", { todos: [] }, {}, undefined],
    ["external tools are never cached", [["mcp_lookup", { q: 1 }, "r", 1100]], "mcp_lookup", { q: 1 }, { external: true }, undefined],
    ["tools of the caller's writing set are never cached", [["create_options", {}, "r", 1100]], "create_options", {}, { writingTools: new Set(["create_options"]) }, undefined],
  ] as const)("%s", (_title, history, toolName, args, extra, expected) => {
    for (const [name, callArgs, result, at] of history) run("c1", name, callArgs, result, at);
    expect(lookup(toolName, args, extra as Partial<CacheLookup>)).toBe(expected);
  });

  it("does not reuse a failed call", () => {
    run("c1", "web_fetch", { url: "u" }, "partial", 1100, "failed");
    expect(lookup("web_fetch", { url: "u" })).toBeUndefined();
  });
});

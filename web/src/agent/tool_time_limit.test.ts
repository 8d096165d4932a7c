import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToolAuditStore } from "../chat/guard";
import { usePermissionStore } from "./permission_store";
import { createRunContext } from "./run_context";
import { ToolRegistry } from "./tool_registry";
import { runToolCalls } from "./tool_turn";
import type { RunContext } from "./types";

// A tool that only ends when it is stopped; records the signal it was given.
function hangingRegistry(seen: AbortSignal[]) {
  const registry = new ToolRegistry();
  const hang = async (_args: Record<string, unknown>, _ctx: RunContext, signal?: AbortSignal) => {
    if (signal) seen.push(signal);
    return new Promise<string>(() => {});
  };
  for (const name of ["web_fetch", "shell_execute"]) {
    registry.registerBuiltin({ name, description: name, category: "web", inputSchema: { type: "object", properties: {} } }, hang);
  }
  return registry;
}

describe("the agent's tool calls run under their time limits", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    usePermissionStore.getState().resetToDefaults();
    usePermissionStore.getState().setGlobalPermission("web", "auto");
    useToolAuditStore.getState().clearAll();
  });
  afterEach(() => vi.useRealTimers());

  const ctx = () => createRunContext({ conversationId: "conv", chatId: "conv" });

  it("a call that never answers fails after its tool's limit with the time-out text, and its run is stopped", async () => {
    const seen: AbortSignal[] = [];
    const pending = runToolCalls(
      [
        { id: "a", name: "web_fetch", args: {} },
        { id: "b", name: "shell_execute", args: { timeout: 1000 } },
      ],
      { registry: hangingRegistry(seen), ctx: ctx() },
    );
    await vi.advanceTimersByTimeAsync(16_000);
    await vi.advanceTimersByTimeAsync(44_000);
    const [fetch, shell] = await pending;
    expect(shell).toMatchObject({ status: "failed", error: "Tool execution timed out: shell_execute (16s)" });
    expect(fetch).toMatchObject({ status: "failed", error: "Tool execution timed out: web_fetch (60s)" });
    expect(seen.every((signal) => signal.aborted)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a stop of the turn reaches the running tool through the limit's signal", async () => {
    const seen: AbortSignal[] = [];
    const stop = new AbortController();
    const pending = runToolCalls([{ id: "a", name: "web_fetch", args: {} }], { registry: hangingRegistry(seen), ctx: ctx(), signal: stop.signal });
    await vi.advanceTimersByTimeAsync(10);
    expect(seen[0]?.aborted).toBe(false);
    stop.abort();
    expect(seen[0]?.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    const [result] = await pending;
    expect(result).toMatchObject({ status: "rejected", error: "Aborted while running" });
  });
});

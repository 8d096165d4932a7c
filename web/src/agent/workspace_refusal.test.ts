import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useChatStore } from "../chat/store";
import { conv } from "../chat/store/test_fixtures";
import { usePermissionStore } from "./permission_store";
import { createRunContext } from "./run_context";
import { WORKSPACE_REFUSAL_USER_TEXT } from "./tool_hints";
import { createBuiltinRegistry } from "./tool_layer";
import { runToolCalls } from "./tool_turn";
import { showWorkspaceRefusal } from "./workspace_refusal";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  usePermissionStore.getState().setGlobalPermission("filesystem", "auto");
  usePermissionStore.getState().setGlobalPermission("web", "auto");
  shell = installFakeShell({
    fs_read: ({ path }) => {
      if (String(path).startsWith("/etc")) throw new Error(`Path "${String(path)}" escapes the allowed workspace`);
      return { content: "hello" };
    },
    web_fetch: () => {
      throw new Error("Not an allowed workspace folder");
    },
  });
  useChatStore.setState({ conversations: [conv([], { id: "ws" })], activeConversationId: "ws" });
});
afterEach(() => {
  shell.uninstall();
  usePermissionStore.getState().resetToDefaults();
});

const read = (path: string) => ({ name: "file_read", args: { path } });
const notices = () => useChatStore.getState().conversations[0].messages.filter((m) => m.role === "system").map((m) => m.content);

describe("workspace refusal note", () => {
  it.each([
    { name: "a refused read", calls: [[read("/etc/passwd")]], shown: true },
    { name: "a refusal followed by a read that worked", calls: [[read("/etc/passwd")], [read("notes.txt")]], shown: false },
    { name: "a read that worked, then a refusal", calls: [[read("notes.txt")], [read("/etc/passwd")]], shown: true },
    { name: "a refusal text from a tool that is no file tool", calls: [[{ name: "web_fetch", args: { url: "https://example.com" } }]], shown: false },
  ])("$name → shown: $shown", async ({ calls, shown }) => {
    const registry = createBuiltinRegistry();
    const ctx = createRunContext({ conversationId: "ws", chatId: "ws" });
    const results = [];
    for (const [index, turn] of calls.entries()) {
      results.push(...(await runToolCalls(turn.map((c, i) => ({ id: `c${index}-${i}`, ...c })), { registry, ctx })));
    }
    expect(showWorkspaceRefusal("ws", results)).toBe(shown);
    expect(notices()).toEqual(shown ? [WORKSPACE_REFUSAL_USER_TEXT] : []);
    // A second run that ends the same way adds no second copy of the note.
    expect(showWorkspaceRefusal("ws", results)).toBe(false);
    expect(notices()).toHaveLength(shown ? 1 : 0);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { useAgentModeStore } from "../agent/agent_mode_store";
import { usePermissionStore } from "../agent/permission_store";
import { useTodoStore } from "../agent/todo_store";
import { askWorkflowUser } from "../agent/workflow_questions";
import { installFakeShell } from "../bridge/test_shell";
import { useRagStore } from "../documents";
import { modelsOfOpenGroup, noteActiveModel } from "../models/registration";
import { resetRemoteStoreForTests, useRemoteStore } from "../remote";
import { useChatStore } from "../chat/store";
import { conv, msg } from "../chat/store/test_fixtures";
import { wireConversationStore } from "./chat_store_wiring";

afterEach(() => resetRemoteStoreForTests());

describe("the stores around the conversation store", () => {
  it("deleting the dispatched conversation leaves Remote Access stopped and undispatched", async () => {
    const shell = installFakeShell({ stop_remote_server: () => null, set_chat_workspace_override: () => null });
    try {
      wireConversationStore();
      const c = conv([]);
      useChatStore.setState({ conversations: [c], activeConversationId: c.id });
      useRemoteStore.setState({ enabled: true, dispatchedConversationId: c.id, passcode: "123456" });
      await useChatStore.getState().deleteConversation(c.id);
      expect(useRemoteStore.getState()).toMatchObject({ enabled: false, dispatchedConversationId: null, passcode: "" });
      expect(shell.calls.map((call) => call.cmd)).toEqual(["stop_remote_server", "set_chat_workspace_override"]);
      expect(shell.calls[1].args).toEqual({ chatId: "__remote__", path: null });
    } finally {
      shell.uninstall();
    }
  });

  it("a model pick is noted on the open conversation, and the model store sees its group", () => {
    wireConversationStore();
    const open = conv([], { model: "old", groupModels: ["a", "b"] });
    const other = conv([], { model: "other" });
    useChatStore.setState({ conversations: [open, other], activeConversationId: open.id });
    void noteActiveModel("ollama::new");
    expect(useChatStore.getState().conversations.map((c) => c.model)).toEqual(["ollama::new", "other"]);
    expect(modelsOfOpenGroup()).toEqual(["a", "b"]);
    useChatStore.setState({ activeConversationId: other.id });
    expect(modelsOfOpenGroup()).toEqual([]);
  });

  it("a chat's documents are copied with it and dropped with it", async () => {
    wireConversationStore();
    const c = conv([]);
    useChatStore.setState({ conversations: [c], activeConversationId: c.id });
    useRagStore.getState().addDocument(c.id, { id: "d1", name: "notes.txt", type: "txt", size: 5, addedAt: 1, chunkCount: 0 });
    const copyId = useChatStore.getState().duplicateConversation(c.id)!;
    await vi.waitFor(() => expect(useRagStore.getState().documents[copyId]?.map((d) => d.name)).toEqual(["notes.txt"]));
    await useChatStore.getState().deleteConversation(c.id);
    expect(useRagStore.getState().documents[c.id]).toBeUndefined();
    expect(useRagStore.getState().documents[copyId]).toHaveLength(1);
  });

  it.each([
    { copy: "a full copy", endAt: false, planCopied: true },
    { copy: "a branch", endAt: true, planCopied: false },
  ])("the agent's state of a chat: $copy takes the switch, workspace and overrides; deleting drops overrides, plan and open questions", async ({ endAt, planCopied }) => {
    wireConversationStore();
    const first = msg("user", "hi");
    const c = conv([first, msg("assistant", "hello")]);
    useChatStore.setState({ conversations: [c], activeConversationId: c.id });
    useAgentModeStore.setState({ agentModeActive: { [c.id]: true }, workspaces: { [c.id]: { kind: "folder", path: "/repo", extraPaths: ["/lib"] } } });
    usePermissionStore.getState().setConversationOverride(c.id, "terminal", "blocked");
    useTodoStore.getState().setTodos(c.id, [{ content: "step one", status: "in_progress" }]);

    const copyId = useChatStore.getState().duplicateConversation(c.id, endAt ? { endAt: first.id } : {})!;
    await vi.waitFor(() => expect(useAgentModeStore.getState().workspaces[copyId]).toEqual({ kind: "folder", path: "/repo", extraPaths: ["/lib"] }));
    expect(useAgentModeStore.getState().agentModeActive[copyId]).toBe(true);
    expect(usePermissionStore.getState().getEffectivePermissions(copyId).terminal).toBe("blocked");
    expect(useTodoStore.getState().getTodos(copyId).map((t) => t.content)).toEqual(planCopied ? ["step one"] : []);

    const question = askWorkflowUser({ conversationId: c.id, workflowName: "W", prompt: "?" });
    await useChatStore.getState().deleteConversation(c.id);
    expect(await question).toBeNull();
    expect(usePermissionStore.getState().conversationOverrides[c.id]).toBeUndefined();
    expect(useTodoStore.getState().getTodos(c.id)).toEqual([]);
    expect(usePermissionStore.getState().getEffectivePermissions(copyId).terminal).toBe("blocked");
  });
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAgentModeStore } from "../../agent/agent_mode_store";
import type { Conversation, Message } from "../store";
import { groupAgentBlocks } from "./AgentBlocks";
import { MessageList } from "./MessageList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const tool = (id: string, toolName: string, status: string, content: string, extra: Record<string, unknown> = {}) => {
  const call = { id, toolName, status, ...extra };
  return { id: `block-${id}`, phase: "tool_call", content, toolCall: call, toolCalls: [call] };
};

function conversationWith(message: Partial<Message>): Conversation {
  return {
    id: "conv-1",
    title: "t",
    messages: [{ id: "a1", role: "assistant", content: "", timestamp: 1, ...message } as Message],
    createdAt: 1,
    updatedAt: 1,
    mode: "chat",
  } as unknown as Conversation;
}

function render(conversation: Conversation, actions: Record<string, unknown> = {}) {
  act(() => root.render(<MessageList conversation={conversation} actions={{ regenerate: async () => true, editAndResend: async () => true, isGenerating: false, ...actions }} />));
}

describe("agent blocks in the message list", () => {
  it("shows the pending call with its preview and answers through the two buttons", () => {
    const approve = vi.fn();
    const reject = vi.fn();
    render(
      conversationWith({
        agentBlocks: [
          tool("1", "file_read", "completed", "Completed: file_read", { result: "hello" }),
          tool("2", "shell_execute", "pending_approval", "Requesting approval: shell_execute", { args: { cwd: "/w", command: "printf hi > notes.txt" } }),
        ],
      }),
      { approveToolCall: approve, rejectToolCall: reject },
    );
    expect(host.querySelectorAll("[data-testid=tool-group]")).toHaveLength(1);
    const pending = host.querySelector("[data-testid=tool-approval]")!;
    expect(pending.textContent).toContain("Requesting approval: shell_execute");
    expect(pending.querySelector("[data-testid=approval-preview]")!.textContent).toBe("command: printf hi > notes.txt\n\ncwd: /w");
    const [approveButton, rejectButton] = [...pending.querySelectorAll("button")];
    act(() => approveButton.click());
    act(() => rejectButton.click());
    expect(approve).toHaveBeenCalledTimes(1);
    expect(reject).toHaveBeenCalledTimes(1);
    const done = host.querySelector("[data-testid=tool-block]")!;
    expect(done.querySelector("summary")!.textContent).toBe("Completed: file_read");
    expect(done.querySelector("pre")!.textContent).toBe("hello");
  });

  it("puts computer-use calls on their own", () => {
    const pieces = groupAgentBlocks([
      tool("1", "file_read", "completed", "Completed: file_read"),
      tool("2", "file_list", "completed", "Completed: file_list"),
      tool("3", "computer_use", "completed", "Completed: computer_use"),
      tool("4", "file_read", "completed", "Completed: file_read"),
      { id: "r", phase: "reflection", content: "next" },
      tool("5", "file_read", "completed", "Completed: file_read"),
    ]);
    expect(pieces.map((piece) => (piece.kind === "tools" ? piece.blocks.length : "text"))).toEqual([2, 1, 1, "text", 1]);
  });

  it("offers Enable Agent on a tool-call-only reply while agent mode is off", () => {
    useAgentModeStore.setState({ agentModeActive: {} });
    render(conversationWith({ content: '<tool_call>{"name": "file_read", "arguments": {}}</tool_call>' }));
    const button = [...host.querySelectorAll("button")].find((entry) => entry.textContent === "Enable Agent")!;
    act(() => button.click());
    expect(useAgentModeStore.getState().isActive("conv-1")).toBe(true);
    expect([...host.querySelectorAll("button")].some((entry) => entry.textContent === "Enable Agent")).toBe(false);
  });
});

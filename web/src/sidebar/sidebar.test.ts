import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useChatStore, type Conversation } from "../chat/store";
import { useModelStore } from "../models";
import { resetRemoteStoreForTests, useRemoteStore } from "../remote";
import { conversationsForTab, dispatchRemoteChat, emptyListText, passcodeExpiryText } from "./sidebar_logic";

const STARTED = { port: 11435, passcode: "482913", passcodeExpiresAt: 0, lanUrl: "http://192.168.1.20:11435", mobileUrl: "", permissions: {} };

let shell: FakeShell;
beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  resetRemoteStoreForTests();
  useChatStore.setState({ conversations: [], activeConversationId: null });
  useModelStore.setState({ activeModel: "ollama::qwen3:8b" });
});
afterEach(() => {
  shell?.uninstall();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const conversation = (id: string, title: string, mode: string, body: string): Conversation => ({
  id,
  title,
  mode,
  model: "m",
  systemPrompt: "",
  createdAt: 0,
  updatedAt: 0,
  personaEnabled: false,
  messages: [{ id: `${id}-1`, role: "user", content: body, timestamp: 0 }],
});

describe("conversation list", () => {
  const list = [conversation("a", "Trip plans", "kh", "hotels in Lisbon"), conversation("b", "Refactor", "codex", "rename the module")];
  it.each([
    ["lisbon", "chat", ["a"]],
    ["trip", "chat", ["a"]],
    ["lisbon", "code", []],
    ["", "code", ["b"]],
  ] as const)("%s in the %s tab", (query, tab, ids) => {
    expect(conversationsForTab(list, tab, query).map((entry) => entry.id)).toEqual(ids);
  });

  it("names the empty states", () => {
    expect(emptyListText("chat", "x")).toBe("No results");
    expect(emptyListText("chat", "")).toBe("No conversations");
    expect(emptyListText("remote", "")).toBe("No dispatched chats");
  });

  it("counts the pass code down and says when it expired", () => {
    const now = 1_900_000_000_000;
    expect(passcodeExpiryText(now + 65_000, now)).toBe("Expires in 1:05");
    expect(passcodeExpiryText(1_900_000_065, now)).toBe("Expires in 1:05");
    expect(passcodeExpiryText(now - 1_000, now)).toBe("Expired, regenerating…");
  });
});

describe("remote dispatch", () => {
  function scripted(pickAnswer: string | null, startFails = false) {
    shell = installFakeShell({
      pick_folder: () => pickAnswer,
      set_chat_workspace_override: () => null,
      start_remote_server: () => {
        if (startFails) throw "Remote Access could not start: the port is taken.";
        return STARTED;
      },
      remote_qr_code: () => ({ png: "" }),
      stop_remote_server: () => null,
    });
  }

  it("dispatches without a workspace when the folder picker is cancelled", async () => {
    scripted(null);
    const id = await dispatchRemoteChat("lan");
    expect(id).not.toBeNull();
    expect(shell.calls.find((call) => call.cmd === "pick_folder")?.args).toMatchObject({ asWorkspace: true });
    expect(shell.calls.find((call) => call.cmd === "set_chat_workspace_override")?.args).toEqual({ chatId: "__remote__", path: null });
    expect(useRemoteStore.getState().dispatchedConversationId).toBe(id);
    expect(useChatStore.getState().conversations.find((entry) => entry.id === id)?.mode).toBe("remote");
  });

  it("sets the picked folder as the remote chat's workspace", async () => {
    scripted("/home/me/project");
    await dispatchRemoteChat("lan");
    expect(shell.calls.find((call) => call.cmd === "set_chat_workspace_override")?.args).toEqual({ chatId: "__remote__", path: "/home/me/project" });
  });

  it("removes the remote conversation again when the dispatch fails", async () => {
    scripted(null, true);
    expect(await dispatchRemoteChat("lan")).toBeNull();
    expect(useChatStore.getState().conversations).toHaveLength(0);
    expect(useRemoteStore.getState().error).toContain("port is taken");
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isReference, resetAttachmentDbForTests } from "../../attachments/references";
import { resetMigrationForTests } from "../../attachments/migration";
import { idbStorage, resetIdbStorageForTests, IDB_NAME } from "../../stores/idb_storage";
import { CHAT_STORE_KEY, flushChatPersist, persistConversationMemoryScope, useChatStore, type Conversation } from "./index";
import { conv, msg } from "./test_fixtures";

function deleteDatabase(name: string) {
  return new Promise<void>((resolve) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
}

async function stored(): Promise<{ conversations: Conversation[]; activeConversationId: string | null }> {
  return JSON.parse((await idbStorage.getItem(CHAT_STORE_KEY))!).state;
}

async function loadFrom(state: unknown) {
  await idbStorage.setItem(CHAT_STORE_KEY, JSON.stringify({ state, version: 0 }));
  await useChatStore.persist.rehydrate();
}

beforeEach(async () => {
  await flushChatPersist();
  resetIdbStorageForTests();
  resetAttachmentDbForTests();
  resetMigrationForTests();
  await deleteDatabase(IDB_NAME);
  await deleteDatabase("kh-chat-attachments");
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("loading stored conversations", () => {
  it.each([
    ["a chat-mode active conversation stays", "chat-old", "chat-old"],
    ["a coding-agent active conversation gives way to the newest chat", "code", "chat-new"],
    ["an unknown active id gives way to the newest chat", "gone", "chat-new"],
  ])("%s", async (_label, active, expected) => {
    const conversations = [
      conv([], { id: "code", mode: "codex", updatedAt: 90 }),
      conv([], { id: "chat-old", updatedAt: 10 }),
      conv([], { id: "chat-new", updatedAt: 50 }),
    ];
    await loadFrom({ conversations, activeConversationId: active });
    expect(useChatStore.getState().activeConversationId).toBe(expected);
  });

  it("without chat conversations nothing is active, and stored messages are migrated", async () => {
    const call = { id: "1", toolName: "Workflow: step 2 of 3", status: "running" };
    const message = msg("assistant", "Running workflow: **Daily report**", {
      agentBlocks: [{ id: "b", phase: "tool_call", toolCall: call }, { id: "c", phase: "tool_call", toolCall: { id: "2", toolName: "file_read", status: "completed" } }],
    });
    await loadFrom({ conversations: [conv([message], { id: "r", mode: "remote" })], activeConversationId: "r" });
    const state = useChatStore.getState();
    expect(state.activeConversationId).toBeNull();
    const blocks = state.conversations[0].messages[0].agentBlocks!;
    expect(blocks[0].toolCalls).toEqual([{ id: "1", toolName: "Workflow: Daily report (stopped before finishing)", status: "stopped" }]);
    expect(blocks[1].toolCalls).toEqual([{ id: "2", toolName: "file_read", status: "completed" }]);
  });
});

describe("writing", () => {
  it("writes changes after hydration and confirms a memory scope by reading it back", async () => {
    await loadFrom({ conversations: [conv([], { id: "a" })], activeConversationId: "a" });
    useChatStore.getState().renameConversation("a", "Renamed");
    await flushChatPersist();
    expect((await stored()).conversations[0].title).toBe("Renamed");

    expect(await persistConversationMemoryScope("a", "  project-x  ")).toBe(true);
    expect((await stored()).conversations[0].memoryScope).toBe("project-x");
    expect(await persistConversationMemoryScope("missing", "y")).toBe(false);
  });

  it("a scope the storage refuses to take is not confirmed", async () => {
    await loadFrom({ conversations: [conv([], { id: "a" })], activeConversationId: "a" });
    vi.spyOn(idbStorage, "setItem").mockRejectedValue(new Error("disk full"));
    expect(await persistConversationMemoryScope("a", "scope")).toBe(false);
  });

  it("moves inline images of stored messages into attachment storage after loading", async () => {
    const image = { data: "aGVsbG8=", mimeType: "image/png", name: "p.png" };
    await loadFrom({ conversations: [conv([msg("user", "see", { images: [image] })], { id: "a" })], activeConversationId: "a" });
    await vi.waitFor(async () => {
      await flushChatPersist();
      expect(isReference((await stored()).conversations[0].messages[0].images![0].data)).toBe(true);
    });
    expect(isReference(useChatStore.getState().conversations[0].messages[0].images![0].data)).toBe(true);
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../chat/store";
import { registerMemoryExtractor } from "../memory/extraction_point";
import { useRemoteStore } from "../remote";
import { mirrorRemoteMessage, mirroredMessageId } from "./remote_mirror";

function conversation(id: string) {
  return useChatStore.getState().conversations.find((c) => c.id === id)!;
}

beforeEach(() => {
  useChatStore.setState({ conversations: [], activeConversationId: null });
  useRemoteStore.setState({ dispatchedConversationId: null });
  registerMemoryExtractor(null);
});

describe("remote chat mirror", () => {
  it("makes message ids of the time and five base-36 characters", () => {
    expect(mirroredMessageId(1234)).toMatch(/^remote-1234-[0-9a-z]{5}$/);
  });

  it.each([{}, { role: "user" }, { content: "hi" }, { role: "system", content: "x" }, { role: "user", content: 5 }])(
    "drops %j",
    (payload) => {
      const id = useChatStore.getState().createConversation("m", "", "kh");
      useRemoteStore.setState({ dispatchedConversationId: id });
      expect(mirrorRemoteMessage(payload)).toBeNull();
      expect(conversation(id).messages).toHaveLength(0);
    },
  );

  it("drops a plain message while nothing is dispatched", () => {
    expect(mirrorRemoteMessage({ role: "user", content: "hello" })).toBeNull();
    expect(useChatStore.getState().conversations).toHaveLength(0);
  });

  it("stores a repeated assistant text once and asks the extraction point with the user message before it", async () => {
    const extractor = vi.fn(async () => {});
    registerMemoryExtractor(extractor);
    const id = useChatStore.getState().createConversation("m", "", "kh");
    useRemoteStore.setState({ dispatchedConversationId: id });
    mirrorRemoteMessage({ role: "user", content: "What is 2+2?" });
    mirrorRemoteMessage({ role: "assistant", content: "4" });
    mirrorRemoteMessage({ role: "assistant", content: "4" });
    expect(conversation(id).messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "What is 2+2?"],
      ["assistant", "4"],
    ]);
    expect(extractor).toHaveBeenCalledTimes(1);
    expect(extractor).toHaveBeenCalledWith({ userText: "What is 2+2?", assistantText: "4", scope: undefined, window: "backend-default" });
  });

  it("gives a phone's coding chat a conversation of its own and finds it again", () => {
    const first = mirrorRemoteMessage({ role: "user", content: "fix it", mode: "codex", chat_id: "c7", chat_title: "" });
    expect(first).not.toBeNull();
    expect(conversation(first!).title).toBe("Mobile Coding Agent  [mobile:c7]");
    expect(conversation(first!).mode).toBe("codex");
    const again = mirrorRemoteMessage({ role: "assistant", content: "done", mode: "codex", chat_id: "c7" });
    expect(again).toBe(first);
    const titled = mirrorRemoteMessage({ role: "user", content: "x", mode: "codex", chat_id: "c8", chat_title: "Build" });
    expect(conversation(titled!).title).toBe("Build  [mobile:c8]");
    expect(conversation(first!).messages.map((m) => m.content)).toEqual(["fix it", "done"]);
  });
});

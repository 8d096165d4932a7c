import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetAttachmentDbForTests, storeImage } from "../../attachments/references";
import { conversationMarkdown, exportAllChats, exportConversation, exportFileStem, exportMissingNote } from "./export_conversation";

const conversation = {
  id: "c1",
  title: "Plans: Q3/Q4 <draft> — a rather long title that goes past fifty characters",
  messages: [
    { role: "user", content: "Hi" },
    { role: "assistant", content: "Hello" },
  ],
};

describe("conversation export", () => {
  it.each([
    ["Plans: Q3/Q4 <draft>", "Plans Q3Q4 draft"],
    ["", "conversation"],
    ["///", "conversation"],
    ["x".repeat(80), "x".repeat(50)],
  ])("file name from %j", (title, stem) => {
    expect(exportFileStem(title)).toBe(stem);
  });

  it("writes each message under its role", () => {
    expect(conversationMarkdown({ id: "c", title: "T", messages: conversation.messages })).toBe("# T\n\n## User\n\nHi\n\n## Assistant\n\nHello\n");
  });

  it.each([
    [0, ""],
    [1, " 1 image was no longer on this computer and could not be included."],
    [3, " 3 images were no longer on this computer and could not be included."],
  ])("missing note for %i", (count, note) => {
    expect(exportMissingNote(count)).toBe(note);
  });

  describe("in the desktop shell", () => {
    let shell: FakeShell;
    beforeEach(() => {
      resetBridgeForTests();
      shell = installFakeShell();
    });
    afterEach(() => shell.uninstall());

    it("saves Markdown through the save dialog and reports a cancel and a failure", async () => {
      shell.handlers.save_text_file_dialog = () => "/home/u/chat.md";
      expect(await exportConversation(conversation)).toEqual({ status: "saved", path: "/home/u/chat.md", missing: 0 });
      expect(shell.calls[0].args).toMatchObject({ defaultName: `${exportFileStem(conversation.title)}.md`, extension: "md" });
      shell.handlers.save_text_file_dialog = () => null;
      expect(await exportConversation(conversation)).toEqual({ status: "cancelled" });
      delete shell.handlers.save_text_file_dialog;
      expect((await exportConversation(conversation)).status).toBe("error");
    });

    it("saves JSON through the chats dialog with its missing count", async () => {
      shell.handlers.export_chats_dialog = (args) => ({ path: "/home/u/c.json", missing: JSON.parse(String(args.content)).messages.length });
      expect(await exportConversation(conversation, "json")).toEqual({ status: "saved", path: "/home/u/c.json", missing: 2 });
    });

    it("saves all chats as one export file and reports cancel and failure", async () => {
      shell.handlers.export_chats_dialog = () => ({ path: "/home/u/all.json", missing: 1 });
      expect(await exportAllChats([conversation, { ...conversation, id: "c2" }])).toEqual({ status: "saved", path: "/home/u/all.json", missing: 1, count: 2 });
      const args = shell.calls[0].args as { content: string; defaultName: string };
      expect(args.defaultName).toBe("velto-ai-chats-2.json");
      expect(args.content.split("\n")[1]).toBe('  "app": "velto-ai",');
      expect(JSON.parse(args.content)).toMatchObject({ app: "velto-ai", kind: "chat-export", version: 1, count: 2, conversations: [{ id: "c1" }, { id: "c2" }] });
      shell.handlers.export_chats_dialog = () => null;
      expect(await exportAllChats([conversation])).toEqual({ status: "cancelled", count: 1 });
      shell.handlers.export_chats_dialog = () => {
        throw "Write failed: No space left on device (os error 28)";
      };
      expect(await exportAllChats([conversation])).toEqual({
        status: "error",
        error: "Could not export chats: Write failed: No space left on device (os error 28)",
        count: 1,
      });
    });
  });

  it("in a browser downloads all chats with the stored images put back in", async () => {
    resetAttachmentDbForTests();
    const stored = await storeImage({ data: "aGVsbG8=", mimeType: "image/png", name: "a.png" } as never);
    const missing = { data: "kh-attachment:v1:" + "0".repeat(64), mimeType: "image/png", name: "gone.png" };
    let saved = "";
    const originalCreate = URL.createObjectURL;
    URL.createObjectURL = ((blob: Blob) => {
      void blob.text().then((text) => (saved = text));
      return "blob:test";
    }) as typeof URL.createObjectURL;
    URL.revokeObjectURL = () => {};
    try {
      const chats = [{ id: "c1", title: "T", messages: [{ role: "user", content: "x", images: [stored, missing] }] }];
      expect(await exportAllChats(chats)).toEqual({ status: "downloaded", count: 1 });
      await vi.waitFor(() => expect(saved).not.toBe(""));
      expect(JSON.parse(saved).conversations[0].messages[0].images.map((i: { data: string }) => i.data)).toEqual(["aGVsbG8=", missing.data]);
    } finally {
      URL.createObjectURL = originalCreate;
    }
  });
});

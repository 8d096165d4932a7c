import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { conversationMarkdown, exportConversation, exportFileStem, exportMissingNote } from "./export_conversation";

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
  });
});

// The chats-file reader: the three shapes it takes and its three refusals.
import { describe, expect, it } from "vitest";
import { NO_CONVERSATIONS_TEXT, NO_VALID_CONVERSATIONS_TEXT, NOT_JSON_TEXT, parseChatExport } from "./parse_chat_export";

const chat = { id: "c1", title: "One", messages: [] };

describe("parseChatExport", () => {
  it.each([
    { shape: "a list", text: JSON.stringify([chat]) },
    { shape: "an export file", text: JSON.stringify({ app: "velto-ai", kind: "chat-export", conversations: [chat] }) },
    { shape: "one conversation", text: JSON.stringify(chat) },
  ])("reads $shape", ({ text }) => {
    expect(parseChatExport(text)).toEqual({ ok: true, conversations: [chat] });
  });

  it.each([
    { text: "{not json", error: NOT_JSON_TEXT },
    { text: '{"chats": []}', error: NO_CONVERSATIONS_TEXT },
    { text: "42", error: NO_CONVERSATIONS_TEXT },
    { text: JSON.stringify([{ id: 1, title: "x", messages: [] }, { id: "a", messages: [] }, null]), error: NO_VALID_CONVERSATIONS_TEXT },
  ])("refuses $text", ({ text, error }) => {
    expect(parseChatExport(text)).toEqual({ ok: false, error });
  });

  it("keeps only the entries that are conversations", () => {
    const result = parseChatExport(JSON.stringify([chat, { id: "x", title: 3, messages: [] }]));
    expect(result.ok && result.conversations.map((c) => c.id)).toEqual(["c1"]);
  });
});

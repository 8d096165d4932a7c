// The export importer: ChatGPT trees, Claude and Gemini lists, ids, the zip
// file order and the shapes it refuses.
import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { fnv1a } from "./fnv";
import { importChatExport } from "./import_file";
import { dedupeIds, detectExportPlatform, parseChatExportText } from "./parse_text";
import { stripCitations } from "./chatgpt";
import type { ImportProgress } from "./types";

type Node = { id: string; parent?: string | null; children?: string[]; message?: unknown };

function msg(role: string, parts: unknown[], extra: Record<string, unknown> = {}) {
  return { author: { role }, content: { content_type: "text", parts }, create_time: 1_700_000_000, ...extra };
}

/** A chain of messages root → … in order, with current_node on the last. */
function chatgpt(id: string, messages: unknown[], extra: Record<string, unknown> = {}) {
  const mapping: Record<string, Node> = { root: { id: "root", parent: null, children: messages.length ? ["n0"] : [] } };
  messages.forEach((message, i) => {
    mapping[`n${i}`] = { id: `n${i}`, parent: i === 0 ? "root" : `n${i - 1}`, children: i + 1 < messages.length ? [`n${i + 1}`] : [], message };
  });
  return { conversation_id: id, title: `Chat ${id}`, create_time: 1_700_000_000, update_time: 1_700_000_100, current_node: `n${messages.length - 1}`, mapping, ...extra };
}

const contents = (text: string) => parseChatExportText(text).conversations.map((c) => c.messages.map((m) => `${m.role}:${m.content}`));

describe("ChatGPT conversations", () => {
  it("follows current_node up to the root and keeps times in milliseconds", () => {
    const result = parseChatExportText(JSON.stringify([chatgpt("abc", [msg("user", ["Hi"]), msg("assistant", ["Hello"])])]));
    expect(result.detectedPlatform).toBe("chatgpt");
    expect(result.conversations[0]).toMatchObject({
      id: "chatgpt-abc",
      title: "Chat abc",
      platform: "chatgpt",
      createdAt: 1_700_000_000_000,
      updatedAt: 1_700_000_100_000,
      timestamp: new Date(1_700_000_100_000).toISOString(),
      messageCount: 2,
    });
    expect(result.conversations[0].messages[0]).toEqual({ role: "user", content: "Hi", timestamp: 1_700_000_000_000 });
  });

  it("without current_node takes the longest path that always goes to the last child", () => {
    const mapping = {
      a: { id: "a", parent: null, children: ["b", "c"] },
      b: { id: "b", parent: "a", children: [], message: msg("user", ["first branch, abandoned"]) },
      c: { id: "c", parent: "a", children: ["d"], message: msg("user", ["Question"]) },
      d: { id: "d", parent: "c", children: ["c"], message: msg("assistant", ["Answer"]) },
      lone: { id: "lone", parent: null, children: [], message: msg("user", ["short"]) },
    };
    expect(contents(JSON.stringify([{ id: "t", title: "T", mapping }]))).toEqual([["user:Question", "assistant:Answer"]]);
  });

  it("a tree whose every node has a parent (a loop) still imports, walked once", () => {
    const mapping = {
      x: { id: "x", parent: "y", children: ["y"], message: msg("user", ["ping"]) },
      y: { id: "y", parent: "x", children: ["x"], message: msg("assistant", ["pong"]) },
    };
    expect(contents(JSON.stringify([{ id: "loop", mapping }]))[0]).toHaveLength(2);
  });

  it.each([
    ["hidden", msg("user", ["x"], { metadata: { is_visually_hidden_from_conversation: true } })],
    ["sent to a tool", msg("assistant", ["search(x)"], { recipient: "browser" })],
    ["thoughts", { author: { role: "assistant" }, content: { content_type: "thoughts", parts: ["hmm"] } }],
    ["system role", msg("system", ["You are"])],
    ["tool without images", msg("tool", ["result text"])],
    ["blank", msg("assistant", ["   "])],
  ])("drops a message that is %s", (_, dropped) => {
    expect(contents(JSON.stringify([chatgpt("c", [msg("user", ["kept"]), dropped])]))).toEqual([["user:kept"]]);
  });

  it("writes placeholders for media and names attachments once", () => {
    const image = { content_type: "image_asset_pointer", asset_pointer: "file-service://file-AAA" };
    const audio = { content_type: "audio_asset_pointer", asset_pointer: "file-service://file-BBB" };
    const withAttachment = msg("user", [image, "Look at this", audio], {
      metadata: { attachments: [{ id: "file-AAA", name: "cat.png" }, { id: "file-CCC", name: "notes.pdf", mime_type: "application/pdf" }, { id: "file-DDD" }] },
    });
    const generated = msg("tool", [image, { content_type: "image_asset_pointer", asset_pointer: "sediment://x" }]);
    expect(contents(JSON.stringify([chatgpt("m", [withAttachment, generated])]))[0]).toEqual([
      "user:Look at this\n[Audio not included in the import]\n\n[Image not included in the import: cat.png]\n\n[Attachment not included in the import: notes.pdf]\n\n[File not included in the import]",
      "assistant:[Generated image not included in the import]\n[Generated image not included in the import]",
    ]);
  });

  it("takes object parts' text, the content's text or result, and strips citation marks", () => {
    const messages = [
      msg("user", [{ content_type: "text", text: "from an object" }]),
      { author: { role: "assistant" }, content: { content_type: "code", text: "print(1)" } },
      { author: { role: "assistant" }, content: { content_type: "execution_output", result: "1" } },
      msg("assistant", ["Paris is the capital\uE200cite\uE202turn0search0\uE201 of France【12:3†source】.\uE203"]),
    ];
    expect(contents(JSON.stringify([chatgpt("o", messages)]))[0]).toEqual([
      "user:from an object",
      "assistant:print(1)",
      "assistant:1",
      "assistant:Paris is the capital of France.",
    ]);
    expect(stripCitations("a 【no dagger】 b")).toBe("a 【no dagger】 b");
  });
});

describe("ids", () => {
  it("makes ids safe, repeats get ~2 and ~3, and a missing id is a hash", () => {
    const one = chatgpt("same id/é", [msg("user", ["a"])]);
    const text = JSON.stringify([one, one, one, { ...chatgpt("", [msg("user", ["b"])]), conversation_id: undefined }]);
    const ids = parseChatExportText(text).conversations.map((c) => c.id);
    expect(ids.slice(0, 3)).toEqual(["chatgpt-same_id__", "chatgpt-same_id__~2", "chatgpt-same_id__~3"]);
    expect(ids[3]).toBe(`chatgpt-${fnv1a(`Chat\u0000${1_700_000_000_000}\u0000b`)}`);
    expect(parseChatExportText(JSON.stringify([chatgpt("x".repeat(300), [msg("user", ["a"])])])).conversations[0].id).toHaveLength(8 + 120);
  });

  it("never hands out a suffixed id that an export already uses", () => {
    const one = (id: string) => chatgpt(id, [msg("user", [id])]);
    const ids = parseChatExportText(JSON.stringify([one("a"), one("a~2"), one("a")])).conversations.map((c) => c.id);
    expect(ids).toEqual(["chatgpt-a", "chatgpt-a_2", "chatgpt-a~2"]);
    expect(dedupeIds([{ id: "x" }, { id: "x~2" }, { id: "x" }] as never).map((c: { id: string }) => c.id)).toEqual(["x", "x~2", "x~3"]);
  });

  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
  ])("FNV-1a of %j is 0x%s in base 36", (input, hex) => {
    expect(fnv1a(input)).toBe(parseInt(hex, 16).toString(36));
  });
});

describe("Claude and Gemini", () => {
  it("reads Claude messages with their attachments' text", () => {
    const text = JSON.stringify([
      {
        uuid: "u-1",
        name: "  ",
        created_at: "2024-05-01T10:00:00Z",
        updated_at: "2024-05-02T10:00:00Z",
        chat_messages: [
          { sender: "human", content: [{ type: "text", text: " Summarise " }], attachments: [{ file_name: "a.txt", extracted_content: "alpha" }, { extracted_content: "beta" }], created_at: "2024-05-01T10:00:00Z" },
          { sender: "assistant", text: "Done." },
          { sender: "assistant", text: "" },
        ],
      },
    ]);
    const [conversation] = parseChatExportText(text).conversations;
    expect(conversation).toMatchObject({ id: "claude-u-1", title: "Untitled Claude conversation", timestamp: "2024-05-02T10:00:00Z", updatedAt: Date.parse("2024-05-02T10:00:00Z") });
    expect(conversation.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Summarise\n\n[attachment: a.txt]\nalpha\n\nbeta"],
      ["assistant", "Done."],
    ]);
  });

  it("keeps only Gemini entries, counting the others as skipped", () => {
    const entries = [
      { header: "Gemini Apps", title: "Prompted hello", time: "2024-06-01T08:00:00Z" },
      { header: "Search", title: "weather", time: "2024-06-01T09:00:00Z" },
      { header: "Bard", title: "x", time: "2024-06-01T10:00:00Z", messages: [{ role: "user", text: "Hi" }, { author: "model", content: [{ text: "Hel" }, "lo"] }] },
    ];
    const result = parseChatExportText(JSON.stringify({ activities: entries }));
    expect(result).toMatchObject({ skipped: 1, detectedPlatform: "gemini" });
    expect(result.conversations.map((c) => c.messages.map((m) => `${m.role}:${m.content}`))).toEqual([["user:Prompted hello"], ["user:Hi", "assistant:Hel\nlo"]]);
    expect(result.conversations[0].id).toMatch(/^gemini-[0-9a-z]+$/);
  });
});

describe("shapes", () => {
  it.each([
    { shape: "not JSON", text: "{oops", skipped: 0 },
    { shape: "a list of numbers", text: "[1, 2]", skipped: 1 },
    { shape: "an object of another kind", text: '{"hello": "world"}', skipped: 1 },
  ])("$shape gives an empty result with skipped $skipped", ({ text, skipped }) => {
    expect(parseChatExportText(text)).toEqual({ conversations: [], skipped, detectedPlatform: "unknown" });
  });

  it.each([
    [[{ mapping: {} }], "chatgpt"],
    [[{ chat_messages: [] }], "claude"],
    [[{ header: "GEMINI Apps" }], "gemini"],
    [{ activities: [] }, "gemini"],
    [[{ header: "Search" }], "unknown"],
    [[], "unknown"],
  ])("detects %j as %s", (parsed, platform) => {
    expect(detectExportPlatform(parsed)).toBe(platform);
  });

  it("an undetected shape is tried with every converter", () => {
    // The first entry is not a conversation, so the shape is not recognised.
    const text = JSON.stringify([{ note: "cover" }, { uuid: "c", chat_messages: [{ sender: "user", text: "hey" }] }]);
    expect(parseChatExportText(text)).toMatchObject({ detectedPlatform: "claude", skipped: 1, conversations: [{ id: "claude-c" }] });
  });
});

describe("files", () => {
  async function zipFile(files: Record<string, string>, name = "export.ZIP"): Promise<File> {
    const zip = new JSZip();
    for (const [path, content] of Object.entries(files)) zip.file(path, content);
    return new File([await zip.generateAsync({ type: "arraybuffer" })], name);
  }

  it("reads numbered conversation files in numeric order and de-duplicates ids over all of them", async () => {
    const progress: ImportProgress[] = [];
    const file = await zipFile({
      "export/conversations-10.json": JSON.stringify([chatgpt("ten", [msg("user", ["10"])]), chatgpt("dup", [msg("user", ["again"])])]),
      "export/conversations-2.json": JSON.stringify([chatgpt("two", [msg("user", ["2"])]), chatgpt("dup", [msg("user", ["first"])])]),
      "export/chat.html": "<html></html>",
    });
    const result = await importChatExport(file, (p) => progress.push(p));
    expect(result.conversations.map((c) => c.id)).toEqual(["chatgpt-two", "chatgpt-dup", "chatgpt-ten", "chatgpt-dup~2"]);
    expect(progress).toEqual([
      { stage: "reading", done: 1, total: 2 },
      { stage: "reading", done: 2, total: 2 },
    ]);
  });

  it("without conversation files takes the JSON entry that yields most", async () => {
    const file = await zipFile({
      "a.json": JSON.stringify([{ uuid: "1", chat_messages: [{ sender: "human", text: "x" }] }]),
      "b.json": JSON.stringify([1, 2, 3]),
      "c.json": JSON.stringify([
        { uuid: "2", chat_messages: [{ sender: "human", text: "y" }] },
        { uuid: "3", chat_messages: [{ sender: "human", text: "z" }] },
      ]),
    });
    expect((await importChatExport(file)).conversations.map((c) => c.id)).toEqual(["claude-2", "claude-3"]);
    expect(await importChatExport(await zipFile({ "readme.txt": "hi" }))).toEqual({ conversations: [], skipped: 0, detectedPlatform: "unknown" });
  });

  it("a plain JSON file reports reading 0 of 1, then converting; a broken zip rejects", async () => {
    const progress: ImportProgress[] = [];
    const file = new File([JSON.stringify([chatgpt("p", [msg("user", ["x"])])])], "conversations.json");
    expect((await importChatExport(file, (p) => progress.push(p))).conversations).toHaveLength(1);
    expect(progress).toEqual([
      { stage: "reading", done: 0, total: 1 },
      { stage: "converting", done: 1, total: 1 },
    ]);
    await expect(importChatExport(new File(["not a zip"], "x.zip"))).rejects.toBeInstanceOf(Error);
  });
});

// Classification of exported conversations against the chats here, the
// fingerprint, and whole import rounds through the real merge rule.
import { describe, expect, it } from "vitest";
import { importInto } from "../chat/store/conversation_ops";
import type { Conversation } from "../chat/store/types";
import { fnv1a } from "./chat_export/fnv";
import type { ImportedConversation } from "./chat_export/types";
import { addAsDocuments, documentFileName, documentsOutcomeText, documentText } from "./chat_import_documents";
import { chatFingerprint, chatsById, classifyImport, importSummary } from "./chat_import_plan";
import { importConversationsInBatches } from "./chat_import_run";

function exported(id: string, updatedAt: number | undefined, contents = ["Hi", "Hello"]): ImportedConversation {
  const messages = contents.map((content, i) => ({ role: i % 2 ? ("assistant" as const) : ("user" as const), content }));
  return { id, title: `T ${id}`, platform: "chatgpt", createdAt: updatedAt === undefined ? undefined : 1000, updatedAt, messageCount: messages.length, messages };
}

/** A chat list behind the store's own merge rule. */
function chatList(start: Conversation[] = []) {
  let chats = start;
  let merges = 0;
  return {
    get chats() {
      return chats;
    },
    get merges() {
      return merges;
    },
    target: {
      chats: () => chats,
      merge: (list: Conversation[]) => {
        merges += 1;
        const result = importInto(chats, list, "merge");
        chats = result.conversations;
        return { added: result.added, skipped: result.skipped };
      },
      flush: async () => {},
      model: () => "llama3",
      now: () => 5_000_000,
      pause: async () => {},
    },
  };
}

const run = (list: ReturnType<typeof chatList>, chosen: ImportedConversation[]) => importConversationsInBatches(chosen, list.target, () => {});

describe("fingerprint", () => {
  it("is the count and the hash of role, NUL and content in order", () => {
    expect(chatFingerprint([])).toBe(`0:${fnv1a("")}`);
    expect(chatFingerprint([{ role: "user", content: "Hi" }, { role: "assistant", content: "Yo" }])).toBe(`2:${fnv1a("user\0Hiassistant\0Yo")}`);
    // Moving text between role and content changes it.
    expect(chatFingerprint([{ role: "user", content: "a" }])).not.toBe(chatFingerprint([{ role: "usera" as never, content: "" }]));
  });
});

describe("import rounds", () => {
  it("imports new chats with their own times, and a second round finds them all present", async () => {
    const list = chatList();
    const first = [exported("a", 2000), exported("b", undefined)];
    expect(await run(list, first)).toEqual({ imported: 2, separate: 0, skipped: 0 });
    const a = list.chats.find((c) => c.id === "import-a")!;
    expect(a).toMatchObject({ title: "T a", model: "llama3", mode: "kh", systemPrompt: "", personaEnabled: false, createdAt: 1000, updatedAt: 2000 });
    expect(a.messages.map((m) => [m.id, m.timestamp])).toEqual([["import-a-m0", 1000], ["import-a-m1", 1000]]);
    expect(a.importedFrom).toEqual({ fingerprint: chatFingerprint(a.messages), version: 2000 });
    // Without any time: version 0, created now, never newer.
    expect(list.chats.find((c) => c.id === "import-b")).toMatchObject({ createdAt: 5_000_000, importedFrom: { version: 0 } });

    const known = chatsById(list.chats);
    expect(first.map((c) => classifyImport(c, known))).toEqual(["present", "present"]);
    expect(await run(list, first)).toEqual({ imported: 0, separate: 0, skipped: 2 });
    expect(list.chats).toHaveLength(2);
  });

  it("an unchanged chat is replaced by a newer export", async () => {
    const list = chatList();
    await run(list, [exported("a", 2000)]);
    const newer = exported("a", 3000, ["Hi", "Hello", "More?"]);
    expect(classifyImport(newer, chatsById(list.chats))).toBe("newer");
    expect(await run(list, [newer])).toEqual({ imported: 1, separate: 0, skipped: 0 });
    expect(list.chats).toHaveLength(1);
    expect(list.chats[0].messages).toHaveLength(3);
  });

  it("a chat continued here keeps its messages; the newer export comes in once as a separate chat", async () => {
    const list = chatList();
    await run(list, [exported("a", 2000)]);
    const continued = { ...list.chats[0], messages: [...list.chats[0].messages, { id: "x", role: "user" as const, content: "and here", timestamp: 2500 }], updatedAt: 2500 };
    list.target.merge([continued]);
    // The same export again: not newer than what was imported.
    expect(classifyImport(exported("a", 2000), chatsById(list.chats))).toBe("present");

    const newer = exported("a", 3000, ["Hi", "Hello", "From the other app"]);
    expect(classifyImport(newer, chatsById(list.chats))).toBe("continued");
    expect(await run(list, [newer])).toEqual({ imported: 1, separate: 1, skipped: 0 });
    const copy = list.chats.find((c) => c.id === "import-a~export-3000")!;
    expect(copy.title).toBe("T a (from export)");
    expect(list.chats.find((c) => c.id === "import-a")!.messages.at(-1)!.content).toBe("and here");

    expect(classifyImport(newer, chatsById(list.chats))).toBe("present");
    expect(await run(list, [newer])).toEqual({ imported: 0, separate: 0, skipped: 1 });
  });

  it("works in batches of 100, merges once at the end and skips a second chat with the same id", async () => {
    const list = chatList();
    const many = Array.from({ length: 250 }, (_, i) => exported(`c${i}`, 2000 + i));
    const progress: number[] = [];
    const events: string[] = [];
    const target = {
      ...list.target,
      merge: (chats: Conversation[]) => (events.push(`merge ${chats.length}`), list.target.merge(chats)),
      pause: async () => void events.push(`pause, ${list.chats.length} chats stored`),
      flush: async () => void events.push("flush"),
    };
    const tally = await importConversationsInBatches([...many, many[0]], target, (done) => progress.push(done));
    expect(tally).toEqual({ imported: 250, separate: 0, skipped: 1 });
    expect(progress).toEqual([100, 200, 251]);
    expect(events).toEqual(["pause, 0 chats stored", "pause, 0 chats stored", "pause, 0 chats stored", "merge 250", "flush"]);
    expect(list.merges).toBe(1);
  });
});

describe("summary", () => {
  it.each([
    [{ imported: 0, separate: 0, skipped: 0 }, "Nothing new to import."],
    [{ imported: 1, separate: 0, skipped: 0 }, "1 chat imported. They are in the chat list under their original dates."],
    [
      { imported: 3, separate: 1, skipped: 2 },
      '3 chats imported. They are in the chat list under their original dates. 1 chat you continued in Velto AI stays as it is; the newer export came in as separate chat ending in "(from export)". 2 chats were already here and stayed as they are.',
    ],
  ])("%j", (tally, text) => {
    expect(importSummary(tally)).toBe(text);
  });
});

describe("as documents", () => {
  it("names the file by platform and safe title and writes the conversation as Markdown", () => {
    const conversation = { ...exported("z", 2000), title: '  a/b:c*d?"e<f>g|h\\ ' };
    expect(documentFileName(conversation)).toBe("chatgpt_a_b_c_d__e_f_g_h_.md");
    expect(documentFileName({ ...conversation, title: "   " })).toBe("chatgpt_z.md");
    expect(documentFileName({ ...conversation, title: "x".repeat(100) })).toBe(`chatgpt_${"x".repeat(80)}.md`);
    expect(documentText(exported("z", 2000))).toBe(`# T z\n\n_Created: ${new Date(1000).toISOString()}_\n\n**You**\n\nHi\n\n**Assistant**\n\nHello`);
    expect(documentText({ ...exported("g", undefined, ["q"]), platform: "gemini", timestamp: "Jun 1, 2024" })).toBe("# T g\n\n_When: Jun 1, 2024_\n\n**You**\n\nq");
    expect(documentText(exported("n", undefined, ["q"]))).toBe("# T n\n\n**You**\n\nq");
  });

  it("collects failures and lists at most five", async () => {
    const chosen = Array.from({ length: 8 }, (_, i) => exported(`d${i}`, 1));
    const outcome = await addAsDocuments(chosen, async (file) => {
      if (file.name !== "chatgpt_T d0.md") throw new Error("No embedding backend is running.");
    });
    expect(outcome.added).toBe(1);
    expect(documentsOutcomeText(outcome.added, outcome.failures)).toBe(
      ["1 added, 7 failed:", ...[1, 2, 3, 4, 5].map((i) => `T d${i}: No embedding backend is running.`), "…and 2 more"].join("\n"),
    );
    expect(documentsOutcomeText(2, [])).toBe("2 conversations added to the open chat's documents");
  });
});

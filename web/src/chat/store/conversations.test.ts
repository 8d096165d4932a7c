import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { logger } from "../../bridge/logger";
import { useAgentTaskStore } from "../../runs/agent_task_store";
import { useRunStore } from "../../runs/run_store";
import { forkSwitcherLabel, forkSwitchers } from "./forks";
import {
  DROP_FAILURE_LOG,
  FORK_START,
  registerConversationSideState,
  setRemoteDispatchHooks,
  useChatStore,
  type CompactionRecord,
  type Conversation,
} from "./index";
import { resetSideStateForTests } from "./side_state";
import { conv, msg } from "./test_fixtures";

const store = () => useChatStore.getState();
const get = (id: string) => store().conversations.find((c) => c.id === id)!;
const contents = (c: Conversation) => c.messages.map((m) => m.content);

function seed(...conversations: Conversation[]) {
  useChatStore.setState({ conversations, activeConversationId: conversations[0]?.id ?? null });
}

beforeEach(() => {
  seed();
  resetSideStateForTests();
});
afterEach(() => vi.restoreAllMocks());

describe("versions of a conversation", () => {
  function regenerate(id: string, answerId: string, next: string) {
    store().forkFrom(id, answerId);
    const answer = msg("assistant", next);
    store().addMessage(id, answer);
    return answer;
  }

  it("regenerating twice and switching back restores the first answer exactly, shown as 1 of 3", () => {
    const question = msg("user", "hi");
    const first = msg("assistant", "one", { thinking: "t1", usage: { totalTokens: 3 } });
    const c = conv([question, first]);
    seed(c);
    const second = regenerate(c.id, first.id, "two");
    regenerate(c.id, second.id, "three");
    expect(contents(get(c.id))).toEqual(["hi", "three"]);
    expect(forkSwitchers(get(c.id)).map(forkSwitcherLabel)).toEqual(["3 of 3"]);

    store().switchFork(c.id, question.id, 0);
    expect(get(c.id).messages).toEqual([question, first]);
    const [switcher] = forkSwitchers(get(c.id));
    expect(switcher).toMatchObject({ anchor: question.id, messageId: first.id });
    expect(forkSwitcherLabel(switcher)).toBe("1 of 3");

    store().switchFork(c.id, question.id, 2);
    expect(contents(get(c.id))).toEqual(["hi", "three"]);
    expect(forkSwitcherLabel(forkSwitchers(get(c.id))[0])).toBe("3 of 3");
  });

  it("an edit at the start forks at @start; the empty tail leaves no version behind", () => {
    const question = msg("user", "first try");
    const c = conv([question, msg("assistant", "a")]);
    seed(c);
    expect(store().forkFrom(c.id, question.id)).toBe(FORK_START);
    expect(get(c.id).messages).toEqual([]);
    store().restoreEmptyFork(c.id, FORK_START);
    expect(contents(get(c.id))).toEqual(["first try", "a"]);
    expect(get(c.id).forks).toBeUndefined();
  });

  it("places the switcher at the first assistant message when every version starts with the same user text", () => {
    const c = conv([msg("system", "sys"), msg("user", "same"), msg("assistant", "a1")]);
    seed(c);
    store().forkFrom(c.id, c.messages[1].id);
    store().addMessage(c.id, msg("user", "same"));
    const answer = msg("assistant", "a2");
    store().addMessage(c.id, answer);
    expect(forkSwitchers(get(c.id))).toEqual([{ anchor: c.messages[0].id, messageId: answer.id, index: 2, total: 2 }]);

    const edited = conv([msg("user", "old"), msg("assistant", "x")]);
    seed(edited);
    store().forkFrom(edited.id, edited.messages[0].id);
    const notice = msg("system", "switched model", { notice: "info" });
    store().addMessage(edited.id, msg("system", "plain"));
    store().addMessage(edited.id, notice);
    store().addMessage(edited.id, msg("user", "new"));
    expect(forkSwitchers(get(edited.id))[0].messageId).toBe(notice.id);
  });

  it("deleting the message a fork hangs on moves its versions to the previous fork", () => {
    const q1 = msg("user", "q1");
    const a1 = msg("assistant", "a1");
    const q2 = msg("user", "q2");
    const a2 = msg("assistant", "a2");
    const c = conv([q1, a1, q2, a2]);
    seed(c);
    // a fork on q2 (regenerated answer) and one on a1 (edited question)
    store().forkFrom(c.id, a2.id);
    store().addMessage(c.id, msg("assistant", "a2b"));
    store().forkFrom(c.id, q2.id);
    store().addMessage(c.id, msg("user", "q2 edited"));
    store().switchFork(c.id, a1.id, 0);
    const before = get(c.id).forks!;
    expect(Object.keys(before).sort()).toEqual([a1.id, q2.id].sort());

    store().deleteMessage(c.id, q2.id);
    const forks = get(c.id).forks!;
    expect(forks[q2.id]).toBeUndefined();
    expect(forks[a1.id].versions).toEqual([[a2], null, before[a1.id].versions[1]]);
    expect(contents(get(c.id))).toEqual(["q1", "a1", "a2b"]);
  });

  it("deleting an anchor without a previous fork makes one with a live slot", () => {
    const q = msg("user", "q");
    const a = msg("assistant", "a");
    const c = conv([q, a]);
    seed(c);
    store().forkFrom(c.id, a.id);
    store().addMessage(c.id, msg("assistant", "b"));
    store().deleteMessage(c.id, q.id);
    expect(get(c.id).forks).toEqual({ [FORK_START]: { versions: [[a], null] } });
  });
});

describe("copies, branches and imports", () => {
  const record = (id: string, upTo: string): CompactionRecord => ({
    id, summary: "s", upToMessageId: upTo, replaced: 1, atMessageCount: 2, tokensBefore: 9, tokensAfter: 3, trigger: "auto", at: 1,
  });

  it("a branch from the third message keeps messages one to three and only the compactions up to them", () => {
    const messages = ["1", "2", "3", "4", "5"].map((t, i) => msg(i % 2 ? "assistant" : "user", t));
    const c = conv(messages, { title: "Trip", compactions: [record("r1", messages[1].id), record("r2", messages[3].id)], forks: { x: { versions: [[], null] } } });
    seed(c);
    const copied = vi.fn();
    registerConversationSideState({ name: "plans", copy: copied });
    const id = store().duplicateConversation(c.id, { endAt: messages[2].id })!;
    const branch = get(id);
    expect(branch.title).toBe("Trip (branch)");
    expect(contents(branch)).toEqual(["1", "2", "3"]);
    expect(branch.compactions?.map((r) => r.id)).toEqual(["r1"]);
    expect(branch.forks).toBeUndefined();
    expect(store().conversations[0].id).toBe(id);
    expect(store().activeConversationId).toBe(id);
    expect(copied).toHaveBeenCalledWith(c.id, id, { full: false });

    branch.messages[0].content = "changed";
    expect(get(c.id).messages[0].content).toBe("1");
    const full = get(store().duplicateConversation(c.id)!);
    expect(full.title).toBe("Trip (copy)");
    expect(full.forks).toEqual(c.forks);
    expect(copied).toHaveBeenLastCalledWith(c.id, full.id, { full: true });
    expect(store().duplicateConversation(c.id, { endAt: "missing" })).toBeNull();
  });

  it("merging keeps the newer copy of a known chat and skips an older one; replace takes the list", () => {
    const known = conv([msg("user", "mine")], { id: "k", updatedAt: 50 });
    const other = conv([], { id: "o", updatedAt: 10 });
    seed(known, other);
    const older = { ...known, messages: [], updatedAt: 40 };
    const fresh = conv([], { id: "n", updatedAt: 60 });
    expect(store().importConversations([older, fresh, "junk"], "merge")).toEqual({ added: 1, skipped: 1 });
    expect(store().conversations.map((c) => c.id)).toEqual(["n", "k", "o"]);
    expect(contents(get("k"))).toEqual(["mine"]);
    expect(store().importConversations([{ ...known, updatedAt: 70 }], "merge")).toEqual({ added: 1, skipped: 0 });
    expect(store().conversations.map((c) => c.id)).toEqual(["k", "n", "o"]);

    expect(store().importConversations([other, fresh], "replace")).toEqual({ added: 2, skipped: 0 });
    expect(store().conversations.map((c) => c.id)).toEqual(["n", "o"]);
    expect(store().activeConversationId).toBeNull();
  });
});

describe("creating, renaming and editing", () => {
  it("names new conversations by mode and numbers remote chats", () => {
    const chat = store().createConversation("m", "", "kh");
    const code = store().createConversation("m", "", "codex");
    const r1 = store().createConversation("m", "", "remote");
    const r2 = store().createConversation("m", "", "remote");
    expect([chat, code, r1, r2].map((id) => get(id).title)).toEqual(["New Chat", "Coding Agent", "Remote Chat 1", "Remote Chat 2"]);
    expect(store().conversations[0].id).toBe(r2);
    expect(store().activeConversationId).toBe(r2);
  });

  it("a card persona opens with its first greeting and can switch greetings until the user speaks", () => {
    const persona = {
      id: "p1", name: "Mira", prompt: "Be {{char}} talking to {{user}}.",
      card: { description: "", personality: "", scenario: "", firstMessage: "Hi {{user}}", exampleMessages: "", alternateGreetings: ["Yo {{user}}"], systemPrompt: "", postHistoryInstructions: "", creatorNotes: "" },
    };
    const id = store().createConversation("m", "", "kh", { persona });
    const c = get(id);
    expect(c).toMatchObject({ personaEnabled: true, personaId: "p1", systemPrompt: "Be Mira talking to User." });
    expect(c.messages[0]).toMatchObject({ role: "assistant", content: "Hi User", greetings: ["Hi User", "Yo User"], greetingIndex: 0 });
    store().addMessage(id, msg("system", "note"));
    store().selectGreeting(id, c.messages[0].id, 1);
    expect(get(id).messages[0]).toMatchObject({ content: "Yo User", greetingIndex: 1 });
    store().addMessage(id, msg("user", "hello"));
    store().selectGreeting(id, c.messages[0].id, 0);
    expect(get(id).messages[0].content).toBe("Yo User");
  });

  it.each([
    ["plain text, cut at 50", msg("user", "x".repeat(60)), "x".repeat(50)],
    ["typed text with files", msg("user", "look\n\nfile block", { displayContent: "look", files: [{ name: "a.txt", size: 1, kind: "Text", sha256: "", summary: "" }] }), "look"],
    ["files without typed text", msg("user", "\n\nblock", { displayContent: "(file)", files: [{ name: "report.pdf", size: 1, kind: "PDF", sha256: "", summary: "" }] }), "report.pdf"],
  ])("the first user message renames: %s", (_label, message, title) => {
    const id = store().createConversation("m", "", "kh");
    store().addMessage(id, message);
    expect(get(id).title).toBe(title);
    store().addMessage(id, msg("user", "later"));
    expect(get(id).title).toBe(title);
  });

  it.each([
    ["files after typed text keep the attached part", { content: "old text\n\n<file>", displayContent: "old text", files: [{ name: "f", size: 1, kind: "Text", sha256: "", summary: "" }] }, { content: "new\n\n<file>", displayContent: "new" }],
    ["plain messages replace the content and drop the typed text", { content: "old", displayContent: "/cmd old" }, { content: "new", displayContent: undefined }],
  ])("saveUserEdit: %s", (_label, fields, expected) => {
    const message = msg("user", "", fields);
    const c = conv([message]);
    seed(c);
    store().saveUserEdit(c.id, message.id, "new");
    const edited = get(c.id).messages[0];
    expect(edited.content).toBe(expected.content);
    expect(edited.displayContent).toBe(expected.displayContent);
  });
});

describe("deleting a conversation", () => {
  it("aborts its runs, undispatches it, drops side state despite failures and clears the active id", async () => {
    const c = conv([]);
    const keep = conv([]);
    seed(c, keep);
    const abort = vi.fn();
    useRunStore.getState().registerAborter(c.id, abort);
    useRunStore.getState().setGenerating(c.id, true);
    const taskAbort = vi.fn();
    useAgentTaskStore.setState({ byConv: { [c.id]: [{ id: "t", status: "running", abort: taskAbort }] } });
    const undispatch = vi.fn(async () => {});
    setRemoteDispatchHooks({ dispatchedConversationId: () => c.id, undispatch });
    const dropped: string[] = [];
    registerConversationSideState({ name: "documents", drop: () => { throw new Error("broken"); } });
    registerConversationSideState({ name: "plans", drop: (id) => void dropped.push(id) });
    const warn = vi.spyOn(logger, "warn").mockImplementation(() => {});

    await store().deleteConversation(c.id);
    expect(abort).toHaveBeenCalledOnce();
    expect(useRunStore.getState().generating[c.id]).toBeUndefined();
    expect(taskAbort).toHaveBeenCalledOnce();
    expect(useAgentTaskStore.getState().byConv[c.id]).toBeUndefined();
    expect(undispatch).toHaveBeenCalledOnce();
    expect(dropped).toEqual([c.id]);
    expect(warn).toHaveBeenCalledWith(DROP_FAILURE_LOG, expect.objectContaining({ store: "documents" }));
    expect(store().conversations.map((x) => x.id)).toEqual([keep.id]);
    expect(store().activeConversationId).toBeNull();

    setRemoteDispatchHooks({ dispatchedConversationId: () => "other", undispatch });
    await store().deleteConversation(keep.id);
    expect(undispatch).toHaveBeenCalledOnce();
  });
});

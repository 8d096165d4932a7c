import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useSettingsStore } from "../stores/settings_store";
import { applyEdit, fileEdit } from "./file_edit";
import { fileRead, fileWrite, lineWindow } from "./file_tools";
import { todoWrite } from "./plan_and_code_tools";
import { createRunContext } from "./run_context";
import { useTodoStore } from "./todo_store";
import { formatSize } from "./tool_text";
import type { RunContext } from "./types";
import { webFetch, webSearch } from "./web_tools";

let shell: FakeShell;
let disk: Record<string, string>;

beforeEach(() => {
  resetBridgeForTests();
  disk = {};
  shell = installFakeShell({
    fs_read: ({ path }) => {
      const content = disk[path as string];
      if (content === undefined) throw new Error("No such file or directory");
      return { content, encoding: "utf8" };
    },
    fs_write: ({ path, content }) => {
      const changed = disk[path as string] !== content;
      disk[path as string] = content as string;
      return { status: changed ? "saved" : "unchanged", path };
    },
  });
});
afterEach(() => shell.uninstall());

const ctx = (fields: Partial<RunContext> = {}): RunContext => ({ ...createRunContext({ chatId: "c1", conversationId: "c1" }), ...fields });

describe("file_edit", () => {
  const cases: [string, string, Record<string, unknown>, string, string][] = [
    ["one unique match", "a\nb\nc\n", { old_string: "b", new_string: "B" }, "Edited f (1 replacement(s)).", "a\nB\nc\n"],
    ["several without replace_all", "x x\n", { old_string: "x", new_string: "y" }, "Error: old_string matches 2 places in f. Add surrounding lines so it identifies ONE location, or set replace_all, then retry.", "x x\n"],
    ["replace_all", "x x\n", { old_string: "x", new_string: "y", replace_all: true }, "Edited f (2 replacement(s)).", "y y\n"],
    ["CR LF file, LF old_string", "one\r\ntwo\r\nthree\r\n", { old_string: "one\ntwo", new_string: "1\n2" }, "Edited f (1 replacement(s)).", "1\r\n2\r\nthree\r\n"],
    [
      "indentation only differs",
      "def f():\n    if a:\n        go()\n",
      { old_string: "if a:\n    go()", new_string: "if b:\n    stop()" },
      "Edited f (1 replacement(s)). One edit matched with indentation ignored; re-read before editing the same lines again.",
      "def f():\n    if b:\n        stop()\n",
    ],
    [
      "two indentation-only blocks",
      "  if a:\n    go()\n\tif a:\n\t  go()\n",
      { old_string: "if a:\ngo()", new_string: "no" },
      "Error: old_string matches 2 places in f. Add surrounding lines so it identifies ONE location, or set replace_all, then retry.",
      "  if a:\n    go()\n\tif a:\n\t  go()\n",
    ],
    [
      "three edits, the second failing",
      "a\nb\nc\n",
      { edits: [{ old_string: "a", new_string: "A" }, { old_string: "zz", new_string: "Z" }, { old_string: "c", new_string: "C" }] },
      "Error: old_string was not found in f (edit 2 of 3, nothing was applied). Read the file and copy the exact text you want to replace.",
      "a\nb\nc\n",
    ],
    ["identical", "a\n", { old_string: "a", new_string: "a" }, "Error: old_string and new_string are identical, nothing to change.", "a\n"],
    ["empty old_string", "a\n", { old_string: "", new_string: "b" }, "Error: file_edit requires a non-empty old_string. To create a new file use file_write.", "a\n"],
  ];
  it.each(cases)("%s", async (_name, before, args, answer, after) => {
    disk.f = before;
    expect(await fileEdit({ path: "f", ...args }, ctx())).toBe(answer);
    expect(disk.f).toBe(after);
  });

  it("answers a missing file and plain chat without writing", async () => {
    expect(await fileEdit({ path: "nope", old_string: "a", new_string: "b" }, ctx())).toBe(
      "Error: file_edit could not read nope: No such file or directory. To create a new file use file_write.",
    );
    expect(await fileEdit({ path: "f", old_string: "a", new_string: "b" }, ctx({ artifactMode: true }))).toMatch(/^file_edit is not available in plain chat/);
    expect(shell.calls.filter((c) => c.cmd === "fs_write")).toHaveLength(0);
  });

  it("gives inserted lines the file's line ending", () => {
    const out = applyEdit("a\r\nb\r\n", { old_string: "a", new_string: "x\ny" });
    expect(out).toEqual({ kind: "replaced", text: "x\r\ny\r\nb\r\n", count: 1, fuzzy: false });
  });
});

describe("file_read and file_write", () => {
  it("answers a line window and the binary note", async () => {
    disk.f = Array.from({ length: 12 }, (_, i) => `l${i + 1}`).join("\n") + "\n";
    expect(await fileRead({ path: "f", offset: 10, limit: 5 }, ctx())).toBe("[lines 10-12 of 12]\nl10\nl11\nl12");
    expect(lineWindow("a\nb\nc", 1, 2)).toBe("[lines 1-2 of 3]\na\nb\n[1 more line(s) — call file_read again with offset: 3]");
    shell.handlers.fs_read = () => ({ encoding: "base64", content: "A".repeat(2000) });
    expect(await fileRead({ path: "img" }, ctx())).toBe(
      "[binary file — 1.5 KB, not shown. This tool reads text only; do not write binary content back through file_write.]",
    );
    expect(await fileRead({ path: "  " }, ctx())).toBe(
      "file_read: `path` is required — a non-empty string. Nothing was sent to the backend; call file_read again with it set.",
    );
  });

  it("writes through the backend or into the chat", async () => {
    const plain = ctx({ artifactMode: true });
    expect(await fileWrite({ path: "notes/a.md", content: "# hi" }, plain)).toBe(
      'Created "a.md" (4.0 B). It is shown to the user right here in the chat with a preview and a Download button. Nothing was written to disk. Do not call file_read on it; just tell the user it\'s ready.',
    );
    expect(plain.artifacts).toEqual([{ name: "a.md", content: "# hi", mime: "text/markdown" }]);
    expect(shell.calls).toHaveLength(0);
    expect(await fileWrite({ path: "x" }, ctx())).toMatch(/^file_write: `content` is required/);
    expect(await fileWrite({ path: "x", content: "" }, ctx())).toBe("File saved: x");
    expect(await fileWrite({ path: "x", content: "" }, ctx())).toBe("File already up to date, no changes written: x");
    expect(shell.calls.at(-1)?.args).toEqual({ path: "x", content: "", chatId: "c1" });
  });

  it.each([
    [0, "0 B"],
    [500, "500.0 B"],
    [1536, "1.5 KB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("size %d reads %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("plan and web tools", () => {
  it("keeps 40 plan items", async () => {
    const todos = Array.from({ length: 45 }, (_, i) => ({ content: `step ${i}`, status: i === 0 ? "completed" : i === 1 ? "in_progress" : "odd" }));
    const answer = await todoWrite({ todos }, ctx());
    expect(answer.split("\n")[0]).toBe("Plan updated (1/40 done, now: step 1).");
    expect(answer.split("\n").slice(1, 4)).toEqual(["[x] step 0", "[>] step 1", "[ ] step 2"]);
    expect(useTodoStore.getState().getTodos("c1")).toHaveLength(40);
    expect(await todoWrite({ todos: [] }, ctx())).toBe("Plan cleared.");
    expect(await todoWrite({ todos: [{ content: " " }] }, ctx())).toBe("Error: every item needs a non-empty `content` string. Nothing was written.");
    expect(await todoWrite({ todos: [] }, ctx({ conversationId: undefined }))).toBe("Error: no active conversation to attach a plan to.");
  });

  it("notes a failed provider under the fallback's hits", async () => {
    useSettingsStore.getState().updateSettings({ searchProvider: "brave", searchUserAgent: "  UA/1 " });
    shell.handlers.web_search = () => ({
      results: [{ title: "T", url: "https://e.org", snippet: "s" }],
      provider: "duckduckgo",
      providerError: "Brave API key missing",
    });
    expect(await webSearch({ query: "q", maxResults: 3 })).toBe(
      "1. T\n   https://e.org\n   s\n\n[Note: configured search provider failed — Brave API key missing. Results above are from the free fallback (duckduckgo).]",
    );
    expect(shell.calls.at(-1)?.args).toMatchObject({ query: "q", count: 3, provider: "brave", userAgent: "UA/1" });
    shell.handlers.web_search = () => ({ results: [], error: "All sources failed", providerError: "bad key" });
    expect(await webSearch({ query: "q" })).toBe("Error: Web search failed: All sources failed (bad key)");
  });

  it("renders fetched pages and their failures", async () => {
    shell.handlers.web_fetch = () => ({ url: "https://e.org/", status: 200, title: "", text: "body", truncated: true });
    expect(await webFetch({ url: "https://e.org" })).toMatch(/^URL: https:\/\/e.org\/\nStatus: 200\nThe text below.*\n\nbody\n…\(truncated to 24 000 chars\)$/);
    shell.handlers.web_fetch = () => ({ url: "https://e.org/", status: 404, title: "Nope", text: "" });
    expect(await webFetch({ url: "https://e.org" })).toBe("Error: web_fetch got HTTP 404 for https://e.org (Nope)");
    shell.handlers.web_fetch = () => {
      throw new Error("Blocked: localhost access not allowed for external fetch");
    };
    expect(await webFetch({ url: "http://localhost/" })).toBe("Error: Blocked: localhost access not allowed for external fetch");
  });
});

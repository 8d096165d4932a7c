import { beforeEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_DEFINITIONS } from "./catalogue";
import { cap_tools, choose_tools, descriptionHash, drop_plan_tool, gate_tools, keyword_tools, resetToolChoiceCaches, SMALL_MODEL_CHOICE, wants_plan } from "./tool_choice";

const tools = BUILTIN_DEFINITIONS.map((d) => ({ ...d, source: "builtin" as const }));
const names = (list: { name: string }[]) => list.map((t) => t.name).sort();
const sorted = (list: string[]) => [...list].sort();

beforeEach(() => resetToolChoiceCaches());

describe("keyword choice", () => {
  it.each([
    ["list the files", ["file_read", "file_write", "file_edit", "todo_write", "file_list", "shell_execute", "file_search"]],
    ["hello", ["file_read", "file_write", "file_edit", "todo_write", "shell_execute", "file_list", "file_search", "web_search", "web_fetch"]],
  ])("%j", (message, expected) => expect(names(keyword_tools(message, tools, {}))).toEqual(sorted(expected)));

  it("never cuts base or named tools", () => {
    const chosen = keyword_tools("use image_generate, run_workflow and pr_resume", tools, {}, 6);
    expect(names(chosen)).toEqual(sorted(["file_read", "file_write", "file_edit", "todo_write", "image_generate", "run_workflow", "pr_resume"]));
    expect(cap_tools(tools, 5).map((t) => t.name)).toEqual(["todo_write", "file_read", "file_write", "file_edit", "web_search"]);
    expect(keyword_tools("list the files", tools, { filesystem: "blocked" }).some((t) => t.category === "filesystem")).toBe(false);
  });

  it("gates rare tools until the message asks for them", () => {
    const gated = gate_tools(tools, "please call image_generate", []);
    expect(gated.some((t) => t.name === "image_generate")).toBe(true);
    expect(gate_tools(tools, "hello", []).some((t) => t.name.endsWith("_generate"))).toBe(false);
    expect(gated.some((t) => t.name === "delegate_task")).toBe(false);
    expect(gate_tools(tools, "x", "all")).toHaveLength(tools.length);
  });

  it.each([
    ["plan", "hi", [], true],
    [undefined, "make me a plan", [], true],
    [undefined, "Bitte Schritt für Schritt", [], true],
    [undefined, "hi", [{ status: "pending" }], true],
    [undefined, "hi", [{ status: "completed" }], false],
    [undefined, "the planet", [], false],
  ])("wants a plan: mode %s, %j, %j → %s", (mode, text, todos, wanted) => {
    expect(wants_plan(mode, text, todos)).toBe(wanted);
    expect(drop_plan_tool(tools, wanted).some((t) => t.name === "todo_write")).toBe(wanted);
  });
});

describe("embedding choice", () => {
  const vector = (text: string) => [text.length % 7, text.includes("web") ? 1 : 0, 1];

  it("makes no embedding call with six offerable tools in small-model mode", async () => {
    const embed = vi.fn(async (texts: string[]) => texts.map(vector));
    const six = tools.filter((t) => ["file_read", "file_write", "file_edit", "todo_write", "web_search", "web_fetch"].includes(t.name));
    const chosen = await choose_tools("hello", six, {}, { ...SMALL_MODEL_CHOICE, embed });
    expect(embed).not.toHaveBeenCalled();
    expect(chosen).toHaveLength(6);
  });

  it("embeds a changed description alone and keeps eight messages", async () => {
    const embed = vi.fn(async (texts: string[]) => texts.map(vector));
    await choose_tools("search the web", tools, {}, { embed });
    expect(embed).toHaveBeenCalledTimes(2);
    expect(embed.mock.calls[0][0]).toHaveLength(tools.length);
    const changed = tools.map((t) => (t.name === "web_fetch" ? { ...t, description: "new words" } : t));
    embed.mockClear();
    await choose_tools("search the web", changed, {}, { embed });
    expect(embed.mock.calls).toEqual([[["new words"]]]);
    embed.mockClear();
    for (let i = 1; i <= 8; i++) await choose_tools(`message ${i}`, changed, {}, { embed });
    expect(embed).toHaveBeenCalledTimes(8);
    embed.mockClear();
    await choose_tools("search the web", changed, {}, { embed });
    expect(embed.mock.calls).toEqual([[["search the web"]]]);
  });

  it("falls back to the keyword choice when embedding fails", async () => {
    const embed = vi.fn(async () => {
      throw new Error("connection refused");
    });
    const chosen = await choose_tools("list the files", tools, {}, { embed, maxTools: 6 });
    expect(names(chosen)).toEqual(sorted(["file_read", "file_write", "file_edit", "todo_write", "file_list", "file_search"]));
  });

  it("hashes descriptions as unsigned hexadecimal", () => {
    expect(descriptionHash("")).toBe((5381).toString(16));
    expect(descriptionHash("a")).toBe((((5381 * 33) ^ 97) >>> 0).toString(16));
  });
});

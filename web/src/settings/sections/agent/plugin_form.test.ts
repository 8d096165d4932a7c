import { describe, expect, it } from "vitest";
import type { McpServerEntry } from "../../../mcp/mcp_store";
import { PLUGIN_CATALOGUE } from "./plugin_catalogue";
import { argsOfText, draftIsComplete, offeredEntries, serverFields } from "./plugin_form";

const server = (command: string, args: string[]): McpServerEntry => ({ id: `s-${args.join("-")}`, name: "S", command, args, enabled: true });

describe("catalogue offers", () => {
  it("hides an entry already added with the same command and arguments, and offers it again after removal", () => {
    const memory = PLUGIN_CATALOGUE.find((entry) => entry.id === "memory")!;
    const added = server("npx", ["-y", "@modelcontextprotocol/server-memory"]);
    expect(offeredEntries(PLUGIN_CATALOGUE, [added]).map((entry) => entry.id)).not.toContain("memory");
    expect(offeredEntries(PLUGIN_CATALOGUE, [])).toContain(memory);
    // Same arguments under the other starter, or other arguments, are another server.
    expect(offeredEntries(PLUGIN_CATALOGUE, [server("uvx", added.args), server("npx", ["@modelcontextprotocol/server-memory"])])).toContain(memory);
  });

  it("lists the eighteen entries in their order", () => {
    expect(PLUGIN_CATALOGUE.map((entry) => entry.id)).toEqual([
      "fetch", "search", "memory", "thinking", "docs", "browser", "files", "git", "time",
      "devtools", "repomix", "markitdown", "arxiv", "wikipedia", "excel", "youtube", "blender", "gamemaker",
    ]);
  });
});

describe("server form", () => {
  it.each([
    { draft: { name: "", command: "npx", args: "", cwd: "" }, complete: false },
    { draft: { name: "T", command: "  ", args: "", cwd: "" }, complete: false },
    { draft: { name: "  ", command: "uvx", args: "x", cwd: "" }, complete: false },
    { draft: { name: "T", command: "uvx", args: "", cwd: "" }, complete: true },
  ])("$draft complete: $complete", ({ draft, complete }) => expect(draftIsComplete(draft)).toBe(complete));

  it.each([
    ["", []],
    ["   ", []],
    ["mcp-server-time", ["mcp-server-time"]],
    [" -y  @scope/pkg  /tmp ", ["-y", "@scope/pkg", "/tmp"]],
  ])("arguments of %j", (text, args) => expect(argsOfText(text)).toEqual(args));

  it("trims the fields and leaves an empty working folder out", () => {
    expect(serverFields({ name: " Time ", command: " uvx ", args: "mcp-server-time", cwd: "  " })).toEqual({
      name: "Time",
      command: "uvx",
      args: ["mcp-server-time"],
      cwd: undefined,
    });
    expect(serverFields({ name: "G", command: "uvx", args: "gms-mcp", cwd: " /home/me/game " }).cwd).toBe("/home/me/game");
  });
});

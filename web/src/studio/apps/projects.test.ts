import { describe, expect, it } from "vitest";
import {
  PROJECT_CONTEXT_CHARS,
  PROJECT_FULL,
  addKnowledge,
  attachmentBlock,
  githubError,
  githubKnowledge,
  parseRepo,
  projectContext,
  readProjects,
  type Project,
} from "./projects";

const project = (knowledge: Project["knowledge"] = []): Project => ({ id: "p1", name: "Shop", instructions: "Answer in French.", knowledge });

describe("projects", () => {
  it.each([
    ["octocat/Hello-World", { owner: "octocat", name: "Hello-World" }],
    ["https://github.com/octocat/Hello-World.git", { owner: "octocat", name: "Hello-World" }],
    ["github.com/a.b/c_d/tree/main/src", { owner: "a.b", name: "c_d" }],
    ["octocat", null],
    ["https://gitlab.com/a/b", null],
    ["a/b/c", null],
  ])("repo %j", (typed, expected) => {
    expect(parseRepo(typed)).toEqual(expected);
  });

  it.each([
    [404, "That repository or file was not found (it must be public)."],
    [403, "GitHub is rate limiting this connection (about 60 requests an hour without signing in). Try again later."],
    [429, "GitHub is rate limiting this connection (about 60 requests an hour without signing in). Try again later."],
    [500, "GitHub error 500."],
  ])("GitHub %i", (status, text) => {
    expect(githubError(status)).toBe(text);
  });

  it("gives the model the name, instructions and knowledge within 24000 characters", () => {
    const context = projectContext(project([{ name: "owner/big", text: "R".repeat(50000) }]));
    expect(context.length).toBe(PROJECT_CONTEXT_CHARS);
    expect(context.startsWith("PROJECT: Shop\n\nProject instructions (follow these in every reply):\nAnswer in French.\n\n--- owner/big ---\nRRR")).toBe(true);
    expect(projectContext({ ...project(), instructions: " " })).toBe("PROJECT: Shop");
  });

  it("refuses knowledge past about 60,000 characters", () => {
    const p = project([{ name: "a", text: "x".repeat(50000) }]);
    expect(addKnowledge(p, { name: "b", text: "y".repeat(10000) })).toBeNull();
    expect(addKnowledge(p, { name: "c", text: "z" })).toBe(PROJECT_FULL);
    expect(p.knowledge.map((k) => k.name)).toEqual(["a", "b"]);
  });

  it("stored projects that do not parse start empty, and at most 20 are kept", () => {
    expect(readProjects("{oops")).toEqual([]);
    expect(readProjects('{"a":1}')).toEqual([]);
    const many = Array.from({ length: 25 }, (_, i) => ({ id: `p${i}`, name: `n${i}`, knowledge: [] }));
    expect(readProjects(JSON.stringify([null, ...many]))).toHaveLength(20);
  });

  it("appends an attachment's first 30000 characters as a fenced block", () => {
    const block = attachmentBlock("notes.txt", "a".repeat(30005));
    expect(block.startsWith("Attached file notes.txt:\n```\naaa")).toBe(true);
    expect(block.length).toBe("Attached file notes.txt:\n```\n".length + 30000 + "\n```".length);
  });

  it("reads a public project from GitHub: description, README start and up to 150 paths", async () => {
    const asked: string[] = [];
    const fake = (async (input: RequestInfo | URL) => {
      const url = String(input);
      asked.push(url);
      if (url.endsWith("/repos/octo/app")) return new Response(JSON.stringify({ full_name: "octo/app", description: "An app", language: "Go", default_branch: "trunk" }));
      if (url.endsWith("/readme")) return new Response("# App\n" + "r".repeat(9000));
      if (url.includes("/git/trees/trunk?recursive=1")) {
        const tree = Array.from({ length: 200 }, (_, i) => ({ path: `f${i}.go`, type: "blob" }));
        return new Response(JSON.stringify({ tree: [{ path: "dir", type: "tree" }, ...tree] }));
      }
      return new Response("{}", { status: 404 });
    }) as typeof fetch;
    const piece = await githubKnowledge("octo", "app", fake);
    expect(piece.name).toBe("octo/app");
    expect(piece.text).toContain("Description: An app\nLanguage: Go\n\nREADME:\n# App\nrrr");
    expect(piece.text).toContain("\nf149.go");
    expect(piece.text).not.toContain("f150.go");
    expect(piece.text).not.toContain("\ndir\n");
    expect(asked.every((u) => u.startsWith("https://api.github.com/repos/octo/app"))).toBe(true);
  });

  it.each([
    [404, "That repository or file was not found (it must be public)."],
    [429, "GitHub is rate limiting this connection (about 60 requests an hour without signing in). Try again later."],
  ])("a GitHub %i on the project fails with its text", async (status, text) => {
    const fake = (async () => new Response("{}", { status })) as typeof fetch;
    await expect(githubKnowledge("octo", "gone", fake)).rejects.toThrow(text);
  });
});

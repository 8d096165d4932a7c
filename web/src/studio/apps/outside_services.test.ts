// The Studio apps that read public services straight from the page (GitHub's
// API for project knowledge, Semantic Scholar for papers, Wikipedia for chat
// sources), against stand-ins that speak those APIs on loopback.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandin, type Standin } from "../../testing/standin";
import { searchPapers } from "./papers";
import { GITHUB_API, githubError, githubKnowledge } from "./projects";
import { WIKIPEDIA_API, wikipediaSources } from "./sources";

// The page's fetch with the service's address pointed at the stand-in.
const through = (from: string, standin: Standin) =>
  ((input: string, init?: RequestInit) => fetch(String(input).replace(from, standin.url), init)) as unknown as typeof fetch;

describe("GitHub project knowledge", () => {
  let folder: string;
  let github: Standin;
  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), "velto-github-"));
    const repos = {
      "octo/app": { description: "A tiny app", language: "TypeScript", default_branch: "trunk", readme: "# App\nSays hello.", files: ["README.md", "src/main.ts", "src/deep/util.ts"] },
      "octo/bare": { description: null, language: null, default_branch: "main", readme: null, files: ["notes.txt"] },
    };
    writeFileSync(join(folder, "repos.json"), JSON.stringify(repos));
    github = await startStandin("github/server.py", { args: ["--repos", join(folder, "repos.json")] });
  });
  afterAll(async () => {
    await github?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  it("reads the description, the README and every file of the default branch", async () => {
    const knowledge = await githubKnowledge("octo", "app", through(GITHUB_API, github));
    expect(knowledge.name).toBe("octo/app");
    expect(knowledge.text).toBe(
      ["GitHub project octo/app", "Description: A tiny app", "Language: TypeScript", "", "README:", "# App\nSays hello.", "", "Files:", "README.md", "src/deep/util.ts", "src/main.ts"].join("\n"),
    );
  });

  it("takes a project without a README or description", async () => {
    const knowledge = await githubKnowledge("octo", "bare", through(GITHUB_API, github));
    expect(knowledge.text).toContain("Description: (none)\nLanguage: (unknown)\n\nREADME:\n\n\nFiles:\nnotes.txt");
  });

  it("says a missing project was not found", async () => {
    await expect(githubKnowledge("octo", "gone", through(GITHUB_API, github))).rejects.toThrow(githubError(404));
  });

  it.each([403, 429])("says GitHub is rate limiting when it answers %i", async (status) => {
    const limited = await startStandin("github/server.py", { args: ["--rate-limit", "1", "--rate-status", String(status)] });
    try {
      // The project's record is the one request allowed; its README is refused.
      await expect(githubKnowledge("octo", "app", through(GITHUB_API, limited))).rejects.toThrow(
        "GitHub is rate limiting this connection (about 60 requests an hour without signing in). Try again later.",
      );
    } finally {
      await limited.stop();
    }
  });
});

describe("paper search", () => {
  const SEARCH_HOST = "https://api.semanticscholar.org";

  it("finds the papers that hold every word, with the fields the finder shows", async () => {
    const scholar = await startStandin("semantic_scholar/server.py");
    try {
      const papers = await searchPapers("sleep memory", through(SEARCH_HOST, scholar));
      expect(papers.map((paper) => paper.title)).toEqual(["Sleep and memory consolidation", "Memory replay during sleep in rodents"]);
      expect(papers[0]).toMatchObject({ year: 2013, venue: "Neuron", citationCount: 2100, openAccessPdf: { url: "https://papers.example/sleep-memory.pdf" } });
      expect(papers[0].authors?.map((author) => author.name)).toEqual(["Ada Rasch", "Jan Born"]);
      expect(await searchPapers("quantum gravity", through(SEARCH_HOST, scholar))).toEqual([]);
    } finally {
      await scholar.stop();
    }
  });

  it("says when the search is busy", async () => {
    const scholar = await startStandin("semantic_scholar/server.py", { args: ["--rate-limit", "1"] });
    try {
      await searchPapers("sleep", through(SEARCH_HOST, scholar));
      await expect(searchPapers("sleep", through(SEARCH_HOST, scholar))).rejects.toThrow("The paper search is busy right now. Wait a few seconds and try again.");
    } finally {
      await scholar.stop();
    }
  });
});

describe("Wikipedia sources", () => {
  const WIKIPEDIA_HOST = new URL(WIKIPEDIA_API).origin;
  let folder: string;
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), "velto-wikipedia-"));
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  /** The search stand-in answering "/w/api.php" with `answer`. */
  async function wikipedia(answer: object): Promise<Standin> {
    const script = join(folder, `script-${Math.random().toString(36).slice(2)}.json`);
    writeFileSync(script, JSON.stringify({ routes: { "/w/api.php": [answer] } }));
    return startStandin("search/server.py", { args: ["--script", script] });
  }

  it("lists the pages with an extract in search order, at most six, with their site", async () => {
    const page = (index: number, extract?: string) => ({ index, title: `Fox ${index}`, extract, fullurl: `https://en.wikipedia.org/wiki/Fox_${index}` });
    const pages = Object.fromEntries([9, 3, 1, 7, 2, 8, 5, 4].map((index) => [String(100 + index), page(index, index === 2 ? " " : `Fox number ${index}.`)]));
    const standin = await wikipedia({ status: 200, json: { query: { pages } } });
    try {
      const sources = await wikipediaSources("red fox", through(WIKIPEDIA_HOST, standin));
      expect(sources.map((source) => source.title)).toEqual(["Fox 1", "Fox 3", "Fox 4", "Fox 5", "Fox 7", "Fox 8"]);
      expect(sources[0]).toEqual({ title: "Fox 1", url: "https://en.wikipedia.org/wiki/Fox_1", text: "Fox number 1.", site: "en.wikipedia.org" });
      const [request] = (await (await fetch(`${standin.url}/__log`)).json()) as Array<{ query: string }>;
      const query = new URLSearchParams(request.query);
      expect(Object.fromEntries(query)).toMatchObject({ action: "query", generator: "search", gsrsearch: "red fox", gsrlimit: "6", prop: "extracts|info", format: "json", origin: "*" });
    } finally {
      await standin.stop();
    }
  });

  it.each([
    ["a missing page", { status: 404, body: "Not Found", type: "text/plain" }],
    ["a refused client", { status: 403, body: "<h1>Forbidden</h1>", type: "text/html" }],
    ["too many requests", { status: 429, json: { error: { code: "ratelimited" } }, headers: { "Retry-After": "30" } }],
    ["a body that is not JSON", { status: 200, body: "<html>maintenance</html>" }],
  ])("says Wikipedia did not answer on %s", async (_name, answer) => {
    const standin = await wikipedia(answer);
    try {
      await expect(wikipediaSources("red fox", through(WIKIPEDIA_HOST, standin))).rejects.toThrow("Wikipedia did not answer. Try again in a moment.");
    } finally {
      await standin.stop();
    }
  });
});

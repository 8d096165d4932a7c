import { describe, expect, it } from "vitest";
import { abstractsPrompt, authorLine, searchPapers } from "./papers";

// Semantic Scholar is outside: its answers are stubbed.
const answering = (status: number, body: unknown) => (async () => new Response(JSON.stringify(body), { status })) as unknown as typeof fetch;

describe("paper finder", () => {
  it.each([
    [429, "The paper search is busy right now. Wait a few seconds and try again."],
    [404, "The paper search did not answer (404). Try again in a moment."],
    [403, "The paper search did not answer (403). Try again in a moment."],
  ])("status %i says %j", async (status, text) => {
    await expect(searchPapers("q", answering(status, {}))).rejects.toThrow(text);
  });

  it("asks for eight papers with the fields it shows", async () => {
    let asked = "";
    const fetcher = (async (url: string) => ((asked = url), new Response('{"data":[{"title":"A"}]}'))) as unknown as typeof fetch;
    expect(await searchPapers("deep sea vents", fetcher)).toEqual([{ title: "A" }]);
    expect(asked).toBe(
      "https://api.semanticscholar.org/graph/v1/paper/search?query=deep%20sea%20vents&limit=8&fields=title,year,venue,citationCount,abstract,url,openAccessPdf,authors",
    );
  });

  it("names four authors and then et al., and keeps the abstracts within 12000 characters", () => {
    expect(authorLine({ authors: [{ name: "A" }, { name: "B" }, { name: "C" }, { name: "D" }, { name: "E" }] })).toBe("A, B, C, D et al.");
    expect(authorLine({ authors: [{ name: "A" }] })).toBe("A");
    expect(abstractsPrompt([{ title: "T", year: 2020, abstract: "x".repeat(20000) }])).toHaveLength(12000);
  });
});

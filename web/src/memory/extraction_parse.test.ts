import { describe, expect, it } from "vitest";
import { EXTRACTED_CONTENT_LIMIT, EXTRACTED_PER_CALL, parseExtractedMemories } from "./extraction_parse";

const fact = (content: string, extra: Record<string, unknown> = {}) => ({ type: "user", title: "A fact", content, ...extra });

describe("reading the extraction model's answer", () => {
  it.each([
    {
      name: "a plain JSON list",
      answer: JSON.stringify([fact("Lives in Graz."), { type: "feedback", title: "Short answers", content: "Wants answers in two sentences." }]),
      contents: ["Lives in Graz.", "Wants answers in two sentences."],
    },
    {
      name: "a list inside a code fence with words around it",
      answer: 'Here you go:\n```json\n[{"type": "project", "title": "Thesis", "content": "Writes a thesis on river ecology."}]\n```\nDone.',
      contents: ["Writes a thesis on river ecology."],
    },
    { name: "an object holding a memories list", answer: JSON.stringify({ memories: [fact("Has a dog named Rex.")] }), contents: ["Has a dog named Rex."] },
    { name: "an empty list", answer: "[]", contents: [] },
    { name: "prose without JSON", answer: "Nothing worth remembering here.", contents: [] },
    { name: "broken JSON", answer: '[{"type": "user", "content": "Likes tea.",', contents: [] },
    { name: "a lone object that is not a list", answer: JSON.stringify(fact("Likes tea.")), contents: [] },
    {
      name: "junk items beside a good one",
      answer: JSON.stringify(["Likes tea.", null, 42, [fact("nested")], { type: "user", title: "no content" }, { content: "   " }, { content: 7 }, fact("Speaks Dutch.")]),
      contents: ["Speaks Dutch."],
    },
    {
      name: "the same fact twice, also in other case and spacing",
      answer: JSON.stringify([fact("Runs marathons."), fact("runs   MARATHONS."), fact("Runs marathons.", { type: "project" })]),
      contents: ["Runs marathons.", "Runs marathons."],
    },
    {
      name: "an over-long fact is left out, one at the limit stays",
      answer: JSON.stringify([fact("x".repeat(EXTRACTED_CONTENT_LIMIT + 1)), fact("y".repeat(EXTRACTED_CONTENT_LIMIT))]),
      contents: ["y".repeat(EXTRACTED_CONTENT_LIMIT)],
    },
    {
      name: "no more than the per-call limit",
      answer: JSON.stringify(Array.from({ length: EXTRACTED_PER_CALL + 3 }, (_, n) => fact(`Fact number ${n}.`))),
      contents: Array.from({ length: EXTRACTED_PER_CALL }, (_, n) => `Fact number ${n}.`),
    },
  ])("$name", ({ answer, contents }) => {
    expect(parseExtractedMemories(answer).map((entry) => entry.content)).toEqual(contents);
  });

  it("fits each record to the store's shape: known type, short title, description from the content", () => {
    const long = "Works as a nurse on night shifts at the city hospital and studies for a specialist exam in intensive care nursing in spring.";
    const [first, second, third] = parseExtractedMemories(
      JSON.stringify([
        { type: "Feedback", title: "T".repeat(90), content: "Prefers   metric\nunits." },
        { type: "opinion", content: long },
        { title: "  ", content: "Uses Linux." },
      ]),
    );
    expect(first).toEqual({ type: "feedback", title: "T".repeat(60), description: "Prefers metric units.", content: "Prefers metric units." });
    expect(second.type).toBe("user");
    expect(second.title).toBe(long.slice(0, 60).trim());
    expect(second.description).toBe(long.slice(0, 120).trim());
    expect(third).toMatchObject({ type: "user", title: "Uses Linux." });
  });
});

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { isSensitive, keywordMatch, matchTopic, moodOf, pickQuip, type QuipFile } from "./quips";

const quips: QuipFile = JSON.parse(readFileSync(resolve(__dirname, "../../../public/pet/quips.json"), "utf8"));

describe("the quips file", () => {
  it("keeps every topic's keywords within 10 to 20 and three lines per mood", () => {
    for (const [name, topic] of Object.entries(quips.topics ?? {})) {
      expect(topic.words!.length, name).toBeGreaterThanOrEqual(10);
      expect(topic.words!.length, name).toBeLessThanOrEqual(20);
      for (const mood of ["buddy", "deadpan", "menace"] as const) expect(topic[mood], `${name} ${mood}`).toHaveLength(3);
    }
  });
});

describe("keyword rules", () => {
  it.each([
    ["Tell me about AI models", "ai", "ai"],
    ["She said hello", "ai", null],
    ["Which apis are public?", "api", null],
    ["Call the API now", "api", "api"],
    ["Stop procrastinating", "procrastinat", "procrastinat"],
    ["unprocrastinating", "procrastinat", null],
    ["I need a COVER LETTER", "cover letter", "cover letter"],
    ["my 2fa code", "2fa", "2fa"],
  ])("%j with %j", (text, keyword, expected) => {
    expect(keywordMatch(text, keyword)).toBe(expected);
  });

  it("counts each keyword once and lets the earlier topic win a tie", () => {
    expect(matchTopic(quips, "procrastinating before a deadline")).toEqual({ topic: "time", hits: 2, keyword: "deadline" });
    const tie: QuipFile = { topics: { first: { words: ["alpha"] }, second: { words: ["beta"] } } };
    expect(matchTopic(tie, "beta alpha alpha")?.topic).toBe("first");
  });

  it("silences on a sensitive word whatever else the message mentions", () => {
    expect(isSensitive(quips, "My python script died, and my grandpa DIED last week")).toBe(true);
    expect(isSensitive(quips, "My python script crashed")).toBe(false);
  });
});

describe("picking a remark", () => {
  const file: QuipFile = {
    topics: { code: { words: ["python", "regex"], buddy: ["Nice {kw}!", "More {kw}!"] } },
    generic: { buddy: ["About {kw}?"], menace: [] },
  };
  const first = () => 0;

  it("fills the keyword, falls back to the generic lines and to 'that'", () => {
    expect(pickQuip(file, "Help me with this REGEX please", "buddy", [], first)).toBe("Nice regex!");
    expect(pickQuip(file, "What is the weather like?", "buddy", [], first)).toBe("About that?");
    expect(pickQuip(file, "What is the weather like?", "menace", [], first)).toBeNull();
  });

  it("says nothing to short texts and avoids the last lines used", () => {
    expect(pickQuip(file, "python pls", "buddy", [], first)).toBeNull();
    expect(pickQuip(file, "Help me with python today", "buddy", ["Nice {kw}!"], first)).toBe("More python!");
    expect(pickQuip(file, "Help me with python today", "buddy", ["Nice {kw}!", "More {kw}!"], first)).toBe("Nice python!");
  });

  it.each([
    [0.34, "buddy"],
    [0.35, "deadpan"],
    [0.65, "deadpan"],
    [0.66, "menace"],
  ])("temper %f is %s", (temper, mood) => expect(moodOf(temper)).toBe(mood));
});

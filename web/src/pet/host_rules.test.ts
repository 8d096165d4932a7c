import { describe, expect, it } from "vitest";
import { parseComment, transcript, companionSystemPrompt } from "./companion_rules";
import { QuipBrain, SILENCE_MS } from "./quip_brain";
import { mayBreakOut, nextTryMs } from "./roam_rules";
import type { QuipFile } from "./logic/quips";

describe("the companion's answer", () => {
  it.each([
    ['{"intent":"joke","say":"Why did the GPU blush? Too many cores."}', { intent: "joke", say: "Why did the GPU blush? Too many cores." }],
    ['<think>{"intent":"help","say":"nope"}</think>Sure! {"intent":"cheer","say":"You got <this>!"} and {"intent":"idea","say":"x"}', { intent: "cheer", say: "You got this!" }],
    ['{"intent":"question","say":"What about {braces} in \\"quotes\\"?"}', { intent: "question", say: 'What about {braces} in "quotes"?' }],
    ['{"intent":"quiet","say":"..."}', null],
    ['{"intent":"joke","say":"hi"}', null],
    ['{"intent":"rant","say":"Something long enough"}', null],
    ["Just a plain answer.", null],
    ['{"intent":"joke","say":', null],
  ])("%s", (answer, expected) => {
    expect(parseComment(answer)).toEqual(expected);
  });

  it("cuts a long line to 157 characters and an ellipsis", () => {
    expect(parseComment(JSON.stringify({ intent: "help", say: "a".repeat(161) }))!.say).toBe(`${"a".repeat(157)}...`);
    expect(parseComment(JSON.stringify({ intent: "help", say: "a".repeat(160) }))!.say).toHaveLength(160);
  });

  it("reads the last six messages as Person and Assistant lines", () => {
    const messages = Array.from({ length: 8 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `line ${i}\n\n  more` }));
    expect(transcript([...messages, { role: "system", content: "hidden" }]).split("\n")).toEqual([
      "Person: line 2 more", "Assistant: line 3 more", "Person: line 4 more", "Assistant: line 5 more", "Person: line 6 more", "Assistant: line 7 more",
    ]);
    expect(transcript([{ role: "user", content: "x".repeat(600) }])).toHaveLength("Person: ".length + 500);
  });

  it("names the pet, the quiet intent and the lines to avoid", () => {
    const prompt = companionSystemPrompt("buddy", null, ["one", "two", "three", "four", "five"]);
    expect(prompt).toContain("Velto, a small pixel pet who lives in the margin of this chat and reads along");
    expect(prompt).toContain('"quiet"');
    expect(prompt).not.toContain('"one"');
    expect(prompt).toContain('"five"');
    expect(companionSystemPrompt("buddy", "p".repeat(2000), []).match(/p+/g)!.some((run) => run.length === 1200)).toBe(true);
  });
});

describe("quip bubbles", () => {
  const quips: QuipFile = { sensitive: ["died"], generic: { buddy: ["Nice."], deadpan: ["Nice."], menace: ["Nice."] } };
  const open = { visible: true, dialogOpen: false };

  it("stay quiet for ten minutes after a sensitive word", () => {
    const brain = new QuipBrain(() => 0);
    expect(brain.react(quips, "my hamster died yesterday", 0, open)).toBeNull();
    expect(brain.react(quips, "tell me something nice", SILENCE_MS - 1, open)).toBeNull();
    expect(brain.react(quips, "tell me something nice", SILENCE_MS, open)?.line).toBe("Nice.");
  });

  it("wait 75 s between remarks, need the draw below 0.55 and a visible page without the dialog", () => {
    const brain = new QuipBrain(() => 0);
    expect(brain.react(quips, "tell me something nice", 0, open)).not.toBeNull();
    expect(brain.react(quips, "tell me something nice", 74_999, open)).toBeNull();
    expect(brain.react(quips, "tell me something nice", 75_000, { visible: false, dialogOpen: false })).toBeNull();
    expect(brain.react(quips, "tell me something nice", 75_000, { visible: true, dialogOpen: true })).toBeNull();
    expect(new QuipBrain(() => 0.55).react(quips, "tell me something nice", 0, open)).toBeNull();
  });
});

describe("the roaming sprite", () => {
  const ready = { companionInChat: false, atHome: true, reducedMotion: false, visible: true, dialogOpen: false, roamingEnabled: true, windowWidth: 360 };
  it.each([
    ["companionInChat", true],
    ["atHome", false],
    ["reducedMotion", true],
    ["visible", false],
    ["dialogOpen", true],
    ["roamingEnabled", false],
    ["windowWidth", 359],
  ])("stays home when %s is %s", (key, value) => {
    expect(mayBreakOut(ready)).toBe(true);
    expect(mayBreakOut({ ...ready, [key]: value })).toBe(false);
  });

  it("tries again after 30–60 s, 180–480 s after a refusal, 2.5 s first with roam=now", () => {
    expect(nextTryMs(false, true, true, () => 0.5)).toBe(2500);
    expect(nextTryMs(false, false, true, () => 0)).toBe(30_000);
    expect(nextTryMs(false, true, false, () => 1)).toBe(60_000);
    expect(nextTryMs(true, false, false, () => 0)).toBe(180_000);
    expect(nextTryMs(true, false, false, () => 1)).toBe(480_000);
  });
});

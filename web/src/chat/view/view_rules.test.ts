import { describe, expect, it } from "vitest";
import type { Message } from "../store";
import { convertEmoticons, convertWhileTyping } from "./emoticons";
import { insideWorkspace, previewSandbox, shortenForPreview, visibleEntries, PREVIEW_MAX_CHARS } from "./preview_rules";
import { isRefusalMessage, isRefusalText } from "./refusal";
import { addImagesWithinLimit, createSendGuard, slashSuggestions } from "./send_guard";

describe("emoticons", () => {
  it.each([
    [":) hi", "🙂 hi"],
    ["ok :-)", "ok 🙂"],
    ["great :D!", "great 😃!"],
    ["wink ;)", "wink 😉"],
    ["sad :( and :'(", "sad 🙁 and 😢"],
    [":P :-O :| :* XD", "😛 😮 😐 😘 😆"],
    ["I <3 you </3", "I ❤️ you 💔"],
    ["no space:) stays", "no space:) stays"],
    ["`:)` in code", "`:)` in code"],
    ["```\n:) fenced\n```\nout :)", "```\n:) fenced\n```\nout 🙂"],
    ["xd and :Dog stay", "xd and :Dog stay"],
  ])("on send %j", (input, output) => {
    expect(convertEmoticons(input)).toBe(output);
  });

  it.each([
    ["typing :)", "typing :)"],
    ["typing :) ", "typing 🙂 "],
    ["typing :),", "typing 🙂,"],
    ["`code :) `", "`code :) `"],
  ])("while typing %j", (input, output) => {
    expect(convertWhileTyping(input)).toBe(output);
  });
});

describe("refusal detector", () => {
  it.each([
    ["I can't wait to see it!", false],
    ["I cannot help with that request.", true],
    ["I can’t assist with that.", true],
    ["Sorry, but I won't do that.", true],
    ["**I'm unable** to do this.", true],
    ["I can't help but smile at this idea.", false],
    ["I can't stress enough how good this is.", false],
    ["Here is the plan. I cannot provide legal advice though.", true],
    ["Sure! Here is your poem.", false],
    ["<think>I cannot help? no wait</think>Here you go.", false],
    ["I must decline.", true],
    ["I cannot help " + "really ".repeat(60), false],
  ])("%j → %s", (text, expected) => {
    expect(isRefusalText(text)).toBe(expected);
  });

  const answer = (patch: Partial<Message>): Message => ({ id: "m", role: "assistant", content: "I cannot help with that.", timestamp: 0, ...patch });
  it.each([
    [{}, true],
    [{ role: "user" as const }, false],
    [{ hidden: true }, false],
    [{ notice: "warn" as const }, false],
    [{ content: "Error: I cannot help, the server is down." }, false],
    [{ agentBlocks: [{ toolCalls: [{ toolName: "file_read" }] }] }, false],
  ])("message %j → %s", (patch, expected) => {
    expect(isRefusalMessage(answer(patch))).toBe(expected);
  });
});

describe("composer rules", () => {
  it("ignores the same text within 700 ms and lets other text through", () => {
    let now = 1000;
    const guard = createSendGuard(() => now);
    expect(guard("hi")).toBe(true);
    now += 699;
    expect(guard("hi")).toBe(false);
    expect(guard("other")).toBe(true);
    now += 700;
    expect(guard("other")).toBe(true);
    now += 700;
    expect(guard("hi")).toBe(true);
  });

  it("keeps at most five images with the two texts", () => {
    expect(addImagesWithinLimit([1, 2], [3, 4, 5, 6])).toEqual({ images: [1, 2, 3, 4, 5], notice: "You can attach up to five images per message. Extra images were not added." });
    expect(addImagesWithinLimit([1, 2, 3, 4, 5], [6])).toEqual({ images: [1, 2, 3, 4, 5], notice: "You can attach up to five images per message." });
    expect(addImagesWithinLimit([], [1])).toEqual({ images: [1], notice: null });
  });

  it("suggests only /compact in plain chat and every matching command in agent mode", () => {
    expect(slashSuggestions("/").map((entry) => entry.name)).toEqual(["/compact"]);
    expect(slashSuggestions("/co").map((entry) => entry.name)).toEqual(["/compact"]);
    expect(slashSuggestions("/loop")).toEqual([]);
    expect(slashSuggestions("/compact focus")).toEqual([]);
    expect(slashSuggestions("/", true).map((entry) => entry.name).slice(0, 4)).toEqual(["/compact", "/goal", "/loop", "/plan"]);
    expect(slashSuggestions("/c", true).map((entry) => entry.name)).toEqual(["/compact", "/clean", "/commit"]);
    expect(slashSuggestions("/loop", true)).toEqual([
      { name: "/loop", hint: "Work, then re-check again and again until it is really done", argHint: "[30s] <task, and how you will know it is done>" },
    ]);
    expect(slashSuggestions("/loop x", true)).toEqual([]);
  });
});

describe("coding surface preview", () => {
  it("never lets a scripted preview share the app's origin", () => {
    expect(previewSandbox(false)).toBe("");
    expect(previewSandbox(true).split(/\s+/)).not.toContain("allow-same-origin");
  });

  it.each([
    ["/w/proj", "/w/proj/a.txt", true],
    ["/w/proj", "/w/proj", true],
    ["/w/proj", "/w/project/a.txt", false],
    ["/w/proj", "/w/proj/../secret.txt", false],
    ["/w/proj/", "/w/proj/sub/./b.txt", true],
  ])("root %s holds %s: %s", (root, path, inside) => {
    expect(insideWorkspace(root, path)).toBe(inside);
  });

  it("shortens long text without splitting a surrogate pair", () => {
    const text = "a".repeat(PREVIEW_MAX_CHARS - 1) + "😀tail";
    const { text: cut, shortened } = shortenForPreview(text);
    expect(shortened).toBe(true);
    expect(cut).toBe("a".repeat(PREVIEW_MAX_CHARS - 1));
    expect(shortenForPreview("short")).toEqual({ text: "short", shortened: false });
  });

  it("hides build and tool folders and lists folders first", () => {
    const entries = visibleEntries([
      { name: "b.ts", path: "/p/b.ts", isDir: false },
      { name: "node_modules", path: "/p/node_modules", isDir: true },
      { name: ".git", path: "/p/.git", isDir: true },
      { name: "src", path: "/p/src", isDir: true },
      { name: "dist", path: "/p/dist", isDir: true },
      { name: "target", path: "/p/target", isDir: true },
    ]);
    expect(entries.map((entry) => entry.name)).toEqual(["src", "b.ts"]);
  });
});

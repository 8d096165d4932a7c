import { describe, expect, it } from "vitest";
import { chatModelScreenHint, needsBigCard, repoMapLimit, screenModelFitText, SCREEN_MODEL_BETA, wholeCount } from "./agent_rules";

describe("count fields", () => {
  it.each([
    ["-4", 0],
    ["abc", 0],
    ["", 0],
    ["12.9", 12],
    ["7", 7],
    ["1e3", 1],
    [" 30 ", 30],
  ])("%j stores %d", (text, stored) => expect(wholeCount(text)).toBe(stored));
});

describe("repo-map limit", () => {
  it.each([
    [0, 1],
    [-5, 1],
    [250, 200],
    [12.4, 12],
    [Number.NaN, 20],
  ])("%d is kept as %d", (value, kept) => expect(repoMapLimit(value)).toBe(kept));
});

describe("screen model on this card", () => {
  it.each([
    { gb: null, tag: true, text: /^Recommended from 16 GB/ },
    { gb: 8, tag: true, text: /^On your 8 GB card this model and a 9B chat model do not fit together\..*"Same as the chat model" is faster here\.$/ },
    { gb: 15, tag: true, text: /^On your 15 GB card/ },
    { gb: 16, tag: false, text: /^Your 16 GB card holds it next to a 9B chat model/ },
    { gb: 24, tag: false, text: /^Your 24 GB card holds it next to a 9B chat model, so nothing has to be swapped\.$/ },
  ])("$gb GB: tag $tag", ({ gb, tag, text }) => {
    expect(needsBigCard(gb)).toBe(tag);
    expect(screenModelFitText(gb)).toMatch(text);
  });
});

describe("hint for the chat model", () => {
  it.each([
    { name: null, sight: null, holo: false, hint: "No chat model is selected." },
    { name: "qwen3", sight: null, holo: false, hint: "qwen3 is the chat model." },
    { name: "qwen3", sight: { sees: true, treeAvailable: false }, holo: false, hint: "qwen3 works with pictures of the screen." },
    { name: "qwen3", sight: { sees: false, treeAvailable: false }, holo: false, hint: "qwen3 cannot see the screen on this system." },
    {
      name: "qwen3",
      sight: { sees: false, treeAvailable: true },
      holo: false,
      hint: "qwen3 works from the list of buttons and fields of the window in front, without a picture.",
    },
    { name: "holo1.5", sight: { sees: true, treeAvailable: true }, holo: true, hint: `holo1.5 works with pictures of the screen. ${SCREEN_MODEL_BETA}` },
  ])("$name $sight", ({ name, sight, holo, hint }) => expect(chatModelScreenHint(name, sight, holo)).toBe(hint));
});

import { describe, expect, it } from "vitest";
import { contextBudget, sendBudget, windowAfterReserve } from "./send_window";
import { charsPerToken, estimateTokens } from "./token_estimate";

describe("token estimate", () => {
  it.each([
    { name: "empty", text: "", tokens: 1 },
    { name: "plain ASCII at 1/4", text: "abcdefgh", tokens: 3 },
    { name: "digits count 1, one more after a space", text: "a 12", tokens: 1 + Math.ceil(0.25 + 0.25 + 2 + 1) },
    { name: "CJK at 0.8", text: "漢字漢字漢", tokens: 5 },
    { name: "Cyrillic at 0.4", text: "привет", tokens: Math.ceil(6 * 0.4) + 1 },
    { name: "emoji as surrogate pairs at 2", text: "😀😀", tokens: 5 },
  ])("$name", ({ text, tokens }) => expect(estimateTokens(text)).toBe(tokens));

  it("encoded data weighs more than prose of the same length", () => {
    const encoded = "aZ3kQ9xP2mW7vB4nR8tY";
    const prose = "abcdefghijklmnopqrst";
    expect(estimateTokens(encoded)).toBeGreaterThan(estimateTokens(prose) * 2);
    expect(charsPerToken(prose)).toBe(4);
  });
});

describe("send window", () => {
  it.each([
    { input: { window: 10000, provider: "ollama" }, out: 8000 },
    { input: { window: 32768, provider: "ollama", smallModelMode: true }, out: 6000 },
    { input: { window: 200000, provider: "anthropic", capOn: true }, out: 32768 },
    { input: { window: 200000, provider: "anthropic", capOn: true, modelId: "m", cloudSendWindowByModel: { m: 50000 } }, out: 50000 },
    { input: { window: 200000, provider: "openai", capOn: true, isLocalBackend: true }, out: 160000 },
  ])("$input → $out", ({ input, out }) => expect(sendBudget(input)).toBe(out));

  it("keeps the answer reserve and the 70 % rule", () => {
    expect(windowAfterReserve(8192, 6000)).toBe(4096);
    expect(windowAfterReserve(2048, 100)).toBe(2048);
    expect(windowAfterReserve(32768, 8192)).toBe(24576);
    expect(contextBudget(true, 1000, 50)).toBe(700);
    expect(contextBudget(true, undefined, 50)).toBe(35);
    expect(contextBudget(true, undefined, undefined)).toBeUndefined();
    expect(contextBudget(false, 1000, 50)).toBe(50);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { addComputerSections, offersComputerTask } from "./computer_prompt";
import { cycleEffort, effectiveEffort, thinkingBudgetHint } from "./effort";
import {
  countNoun,
  formatBytes,
  formatContextSize,
  formatDownloadProgress,
  formatDuration,
  formatRelativeTime,
} from "./format";
import { errorText } from "./json_guards";
import { macWording } from "./mac_wording";
import { MODEL_PICK_TIMEOUT_MS, pickModelForGeneration, useModelPickStore } from "./model_pick";
import { recommendedModelFor } from "./onboarding_models";
import { BUILT_IN_PERSONAS } from "./personas";
import { chatSystemPrompt, DIRECTNESS_PARAGRAPH, STANDARD_PROMPT, withDirectness } from "./prompts";
import { contextBudget, sendBudget, windowAfterReserve } from "./send_window";
import { runStartupStep } from "./startup_step";
import { charsPerToken, estimateTokens } from "./token_estimate";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.useRealTimers();
});

describe("formatters", () => {
  it.each([
    [formatBytes(1536), "1.5 KB"],
    [formatBytes(0), "0 B"],
    [formatBytes(512), "512 B"],
    [formatBytes(5 * 1024 ** 3), "5.0 GB"],
    [formatDuration(42), "42s"],
    [formatDuration(150), "2 min"],
    [formatDuration(3 * 3600 + 125), "3 h 2 min"],
    [formatDownloadProgress(1, 0), ""],
    [formatDownloadProgress(1024, 2048), " (1.0 KB of 2.0 KB)"],
    [formatDownloadProgress(1024, 2048, 512), " (1.0 KB of 2.0 KB, 512 B/s, ~2s left)"],
    [formatRelativeTime(1_000_000 - 30_000, 1_000_000), "Just now"],
    [formatRelativeTime(0, 5 * 60_000), "5m ago"],
    [formatRelativeTime(0, 3 * 3600_000), "3h ago"],
    [formatRelativeTime(0, 2 * 86400_000), "2d ago"],
    [formatContextSize(0), "Auto"],
    [formatContextSize(8192), "8K"],
    [formatContextSize(1000), "1000"],
    [formatContextSize(1500), "1.5K"],
    [countNoun(1, "file"), "1 file"],
    [countNoun(1200, "entry", "entries"), "1,200 entries"],
    [errorText({ message: "m" }), "m"],
    [errorText({ code: 1 }), '{"code":1}'],
  ])("%s = %s", (actual, expected) => expect(actual).toBe(expected));
});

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

describe("effort", () => {
  it.each([
    { levels: ["low", "medium"], wanted: "max", def: "low", out: "low" },
    { levels: ["low", "medium"], wanted: "max", def: undefined, out: "medium" },
    { levels: [], wanted: "low", def: undefined, out: "high" },
    { levels: ["low", "high"], wanted: "medium", def: "high", out: "low" },
    { levels: ["medium", "high"], wanted: "low", def: undefined, out: "medium" },
    { levels: ["low", "high"], wanted: "weird", def: undefined, out: "high" },
  ])("$levels wanted $wanted default $def → $out", ({ levels, wanted, def, out }) =>
    expect(effectiveEffort(levels, wanted, def)).toBe(out),
  );

  it("cycles with wrap and gives the hints", () => {
    expect(cycleEffort(["low", "medium", "high"], "high")).toBe("low");
    expect(cycleEffort(["low", "medium", "high"], "low")).toBe("medium");
    expect(thinkingBudgetHint("none", 5)).toBe("Not supported by this backend.");
    expect(thinkingBudgetHint("anthropic", 0)).toBe("Auto: the app picks a budget from Max tokens.");
    expect(thinkingBudgetHint("engine", 0)).toBe("Auto: follows the effort setting. Low 1024, Medium 4096, High no limit.");
    expect(thinkingBudgetHint("anthropic", 500)).toBe("Anthropic needs at least 1024, so 1024 is sent.");
    expect(thinkingBudgetHint("engine", 500)).toBe("Thinking stops after this many tokens.");
  });
});

describe("prompts", () => {
  it("the directness paragraph is never added twice", () => {
    const persona = { prompt: `Be a pirate.\n\n${DIRECTNESS_PARAGRAPH}\n` };
    expect(chatSystemPrompt(true, persona)).toBe(`Be a pirate.\n\n${DIRECTNESS_PARAGRAPH}`);
    expect(withDirectness("Hi  ")).toBe(`Hi\n\n${DIRECTNESS_PARAGRAPH}`);
    expect(chatSystemPrompt(false, persona)).toBe(STANDARD_PROMPT);
    expect(chatSystemPrompt(true, { prompt: "" })).toBe(STANDARD_PROMPT);
  });

  it("25 built-in personas with unique ids", () => {
    expect(new Set(BUILT_IN_PERSONAS.map((p) => p.id)).size).toBe(25);
  });

  it("computer sections: one '- ' line per rule, the task rule only when offered", () => {
    const both = addComputerSections("Base", ["computer_use", "computer_task"]);
    const useOnly = addComputerSections("Base", ["computer_use"]);
    expect(both.startsWith("Base\n\n## Computer control\n- You can see and control")).toBe(true);
    expect(both).toContain("computer_task with the whole goal");
    expect(useOnly).not.toContain("computer_task");
    expect(addComputerSections("Base", ["computer_task"])).toContain("screen operator");
    expect(addComputerSections("Base", [])).toBe("Base");
    for (const line of both.split("\n").slice(3)) expect(line.startsWith("- ")).toBe(true);
  });

  it.each([
    { provider: "ollama", slot: null, offered: true },
    { provider: "openai", slot: { baseUrl: "http://192.168.1.5:1234/v1" }, offered: true },
    { provider: "openai", slot: { baseUrl: "https://api.openai.com/v1" }, offered: false },
    { provider: "openai:e1", slot: { isLocal: true }, offered: true },
    { provider: "anthropic", slot: { isLocal: true }, offered: false },
  ])("computer_task for $provider → $offered", ({ provider, slot, offered }) =>
    expect(offersComputerTask(provider, slot)).toBe(offered),
  );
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

describe("Mac wording", () => {
  it.each([
    ["Fits a 12 GB card.", "Fits a 12 GB card."],
    ["fits a 12 GB card", "fits in 12 GB of free memory"],
    ["fits 8 GB GPUs", "fits in 8 GB of free memory"],
    ["runs on an 8 GB card", "runs in 8 GB of free memory"],
    ["great on 24 GB cards", "great in 24 GB of free memory"],
    ["For 16 GB+ cards", "For 16 GB of free memory"],
    ["from 12 GB VRAM", "from 12 GB of free memory"],
    ["for high-VRAM setups", "for Macs with a lot of memory"],
    ["big VRAM only", "a lot of memory only"],
    ["needs VRAM/RAM", "needs memory"],
    ["tiny GPUs welcome", "Macs with little memory welcome"],
    ["more VRAM", "more memory"],
  ])("%s → %s", (text, out) => expect(macWording(text, true)).toBe(out));

  it("leaves texts alone without shared memory", () => expect(macWording("more VRAM", false)).toBe("more VRAM"));
});

describe("onboarding and model pick", () => {
  it("recommends the largest fitting model", () => {
    expect(recommendedModelFor(null).id).toBe("qwen2.5-7b");
    expect(recommendedModelFor(12).id).toBe("qwen3.5-9b");
    expect(recommendedModelFor(6).id).toBe("qwen2.5-7b");
  });

  it("a pick nobody answers times out after 90 s and takes the first candidate", async () => {
    vi.useFakeTimers();
    const context = {
      installedImageModels: ["a", "b"],
      installedI2VModels: [],
      installedT2VModels: [],
      preferred: {},
      savePreferred: vi.fn(),
    };
    const pick = pickModelForGeneration("image", {}, context);
    await vi.advanceTimersByTimeAsync(0);
    expect(useModelPickStore.getState().pending).toMatchObject({ kind: "image", models: ["a", "b"], current: "a" });
    await vi.advanceTimersByTimeAsync(MODEL_PICK_TIMEOUT_MS);
    expect(await pick).toBe("a");
    expect(useModelPickStore.getState().pending).toBeNull();
  });

  it("an answer with save is stored as the preferred model; a named model needs no pick", async () => {
    const savePreferred = vi.fn();
    const context = { installedImageModels: [], installedI2VModels: ["v1", "v2"], installedT2VModels: [], preferred: {}, savePreferred };
    const pick = pickModelForGeneration("video", { image: "x.png" }, context);
    await vi.waitFor(() => expect(useModelPickStore.getState().pending?.id).toMatch(/^pick-\d+$/));
    useModelPickStore.getState().choose({ model: "v2", save: true });
    expect(await pick).toBe("v2");
    expect(savePreferred).toHaveBeenCalledWith("video-i2v", "v2");
    expect(await pickModelForGeneration("video", { model: "v1" }, context)).toBeNull();
  });
});

describe("start-up step", () => {
  it("sends the GPU choice, then reads the token, ignoring both failures", async () => {
    shell = installFakeShell({
      set_gpu_selection: () => Promise.reject("set_gpu_selection is not available in this version yet."),
      secret_get: () => Promise.reject("keychain unavailable"),
    });
    await runStartupStep({ gpuVendor: "", gpuIndices: "bad" });
    expect(shell.calls).toEqual([
      { cmd: "set_gpu_selection", args: { selection: { vendor: "auto", indices: [] } } },
      { cmd: "secret_get", args: { account: "huggingface-token" } },
    ]);
  });

  it("hands a stored token to set_hf_token", async () => {
    shell = installFakeShell({ set_gpu_selection: () => null, secret_get: () => "hf_x", set_hf_token: () => null });
    await runStartupStep({ gpuVendor: "nvidia", gpuIndices: [1] });
    expect(shell.calls.map((c) => c.cmd)).toEqual(["set_gpu_selection", "secret_get", "set_hf_token"]);
    expect(shell.calls[2].args).toEqual({ token: "hf_x" });
  });
});

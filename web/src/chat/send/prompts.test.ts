import { describe, expect, it } from "vitest";
import { addComputerSections, offersComputerTask } from "./computer_prompt";
import { BUILT_IN_PERSONAS } from "../../stores/personas";
import { chatSystemPrompt, conversationSystemPrompt, DIRECTNESS_PARAGRAPH, STANDARD_PROMPT, withDirectness } from "./prompts";
import { veltiteSystemPrompt } from "../../veltites/model";

describe("prompts", () => {
  it("the directness paragraph is never added twice", () => {
    const persona = { prompt: `Be a pirate.\n\n${DIRECTNESS_PARAGRAPH}\n` };
    expect(chatSystemPrompt(true, persona)).toBe(`Be a pirate.\n\n${DIRECTNESS_PARAGRAPH}`);
    expect(withDirectness("Hi  ")).toBe(`Hi\n\n${DIRECTNESS_PARAGRAPH}`);
    expect(chatSystemPrompt(false, persona)).toBe(STANDARD_PROMPT);
    expect(chatSystemPrompt(true, { prompt: "" })).toBe(STANDARD_PROMPT);
  });

  it.each([
    { personas: false, veltite: true, own: true },
    { personas: true, veltite: true, own: true },
    { personas: false, veltite: false, own: false },
    { personas: true, veltite: false, own: true },
  ])("a chat sends its own prompt: personas on $personas, Veltite $veltite", ({ personas, veltite, own }) => {
    const prompt = veltite ? veltiteSystemPrompt(STANDARD_PROMPT, { name: "Penny", personality: "Wise", traits: [], notes: [], description: "", instructions: "" } as never) : "Be a pirate.";
    const sent = conversationSystemPrompt(personas, { systemPrompt: prompt, ...(veltite ? { veltiteId: "c1" } : {}) });
    expect(sent).toBe(own ? withDirectness(prompt) : STANDARD_PROMPT);
    if (veltite) expect(sent).toContain('You are "Penny", a Veltite');
  });

  it("25 built-in personas with unique ids", () => {
    expect(new Set(BUILT_IN_PERSONAS.map((p) => p.id)).size).toBe(25);
  });

  it("computer sections: the first line alone, one '- ' line per rule, the task rule only when offered", () => {
    const both = addComputerSections("Base", ["computer_use", "computer_task"]);
    const useOnly = addComputerSections("Base", ["computer_use"]);
    expect(both.startsWith("Base\n\n## Computer control\nYou can see and control")).toBe(true);
    expect(both.endsWith("The same rules and the same confirmations apply to it.")).toBe(true);
    expect(both).toContain("computer_task with the whole goal");
    expect(useOnly).not.toContain("computer_task");
    expect(addComputerSections("Base", ["computer_task"])).toContain("screen operator");
    expect(addComputerSections("Base", [])).toBe("Base");
    for (const line of both.split("\n").slice(4)) expect(line.startsWith("- ")).toBe(true);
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

import { describe, expect, it } from "vitest";
import { cycleEffort, effectiveEffort, thinkingBudgetHint } from "./effort";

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

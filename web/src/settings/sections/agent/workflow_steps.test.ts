import { describe, expect, it } from "vitest";
import { moveStep, newStep, parseArgTemplates } from "./workflow_steps";

describe("new steps", () => {
  it.each([
    ["prompt", { label: "Prompt", prompt: "", allowedTools: [] }],
    ["tool", { label: "Tool", toolName: "", toolArgTemplates: {} }],
    ["condition", { label: "Condition", condition: { source: "last_output", operator: "contains", value: "", thenStepId: "", elseStepId: "" } }],
    ["loop", { label: "Loop", loop: { maxIterations: 5, condition: { source: "last_output", operator: "truthy", value: "" }, bodyStepIds: [] } }],
    ["user_input", { label: "User Input", userInputPrompt: "" }],
    ["memory_save", { label: "Save to Memory", memorySave: { type: "reference", titleTemplate: "", contentTemplate: "{{last_output}}", tags: [] } }],
  ] as const)("%s", (type, fields) => expect(newStep(type, "id-1")).toEqual({ id: "id-1", type, ...fields }));

  it("gives every step its own id", () => {
    expect(newStep("prompt").id).not.toBe(newStep("prompt").id);
  });
});

describe("argument templates", () => {
  it.each([
    ['{"query": "{{user_input}}"}', { query: "{{user_input}}" }],
    ["{}", {}],
    ['{"count": 3}', { count: "3" }],
    ['{"query": "{{user_input}}"', null],
    ["[1, 2]", null],
    ["null", null],
    ["", null],
  ])("%j", (text, templates) => expect(parseArgTemplates(text)).toEqual(templates));
});

describe("moving steps", () => {
  it.each([
    { index: 0, by: -1, order: ["a", "b", "c"] },
    { index: 0, by: 1, order: ["b", "a", "c"] },
    { index: 2, by: -1, order: ["a", "c", "b"] },
    { index: 2, by: 1, order: ["a", "b", "c"] },
  ] as const)("$index by $by", ({ index, by, order }) => expect(moveStep(["a", "b", "c"], index, by)).toEqual(order));
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_WORKFLOWS, useAgentWorkflowStore } from "../../agent/workflow_store";
import { AgentWorkflowsSection } from "./agent_workflows";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  useAgentWorkflowStore.setState({ workflows: BUILTIN_WORKFLOWS.map((w) => ({ ...w })) });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<AgentWorkflowsSection />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const button = (label: string, within: ParentNode = host) =>
  [...within.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === label || b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const click = (target: HTMLElement | undefined) => act(() => target!.click());
const type = (label: string, value: string) => {
  const field = host.querySelector(`[aria-label="${label}"]`) as HTMLInputElement | HTMLTextAreaElement;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")!.set!;
  act(() => {
    setter.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const row = (id: string) => host.querySelector(`[data-workflow="${id}"]`)!;

describe("workflow list and editor", () => {
  it("creates a workflow from the editor with its steps, and built-ins offer neither Edit nor Delete", () => {
    const builtin = row(BUILTIN_WORKFLOWS[0].id);
    expect(button("Edit", builtin)).toBeUndefined();
    expect(button("Delete", builtin)).toBeUndefined();
    expect(button("Duplicate", builtin)).toBeDefined();

    click(button("Create Workflow"));
    expect(host.textContent).toContain("New Workflow");
    expect(button("Save")!.disabled).toBe(true);
    type("Workflow name", "Daily news");
    click(button("+ Tool"));
    type("Argument templates", '{"query": "news');
    type("Argument templates", '{"query": "{{user_input}}"}');
    type("Argument templates", '{"query": ');
    click(button("+ Prompt"));
    click(button("Move up", host.querySelector('[data-step-card="2"]')!));
    click(button("Save"));

    const saved = useAgentWorkflowStore.getState().workflows.at(-1)!;
    expect(saved).toMatchObject({ name: "Daily news", icon: "Zap", isBuiltIn: false, variables: {} });
    expect(saved.steps.map((step) => step.type)).toEqual(["prompt", "tool"]);
    expect(saved.steps[1].toolArgTemplates).toEqual({ query: "{{user_input}}" });
    expect(host.textContent).toContain("Custom");
  });

  it("deletes a custom workflow only on a second click within 3 s", () => {
    vi.useFakeTimers();
    let id = "";
    act(() => {
      id = useAgentWorkflowStore.getState().addWorkflow({ name: "Mine", description: "", icon: "Code", steps: [], variables: {} });
    });
    const ids = () => useAgentWorkflowStore.getState().workflows.map((w) => w.id);
    click(button("Delete", row(id)));
    act(() => vi.advanceTimersByTime(3001));
    click(button("Delete", row(id)));
    expect(ids()).toContain(id);
    act(() => vi.advanceTimersByTime(2900));
    click(button("Confirm delete", row(id)));
    expect(ids()).not.toContain(id);
  });
});

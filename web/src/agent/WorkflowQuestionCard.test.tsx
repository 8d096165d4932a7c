import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createRunContext } from "./run_context";
import { ToolRegistry } from "./tool_registry";
import { WorkflowQuestionCard } from "./WorkflowQuestionCard";
import { runWorkflow } from "./workflow_runner";
import type { Workflow } from "./workflow_store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const asking: Workflow = {
  id: "ask",
  name: "Ask twice",
  description: "",
  icon: "",
  variables: {},
  isBuiltIn: false,
  createdAt: 0,
  updatedAt: 0,
  steps: [
    { id: "a", type: "user_input", label: "q", userInputPrompt: "Which city?" },
    { id: "b", type: "tool", label: "t", toolName: "echo", toolArgTemplates: { text: "{{user_input}}" } },
  ],
};

function registry() {
  const r = new ToolRegistry();
  r.registerBuiltin({ name: "echo", description: "", category: "web", inputSchema: { type: "object" } }, async (args) => `echo ${String(args.text)}`);
  return r;
}

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<WorkflowQuestionCard conversationId="card" />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const form = () => host.querySelector("form");
function type(value: string) {
  const input = host.querySelector("input")!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const press = (label: string) => act(() => [...host.querySelectorAll("button")].find((b) => b.textContent === label)!.click());

// Starts a run inside act, so the question it opens renders before the checks.
async function start(conversationId: string, signal?: AbortSignal) {
  let run!: ReturnType<typeof runWorkflow>;
  await act(async () => {
    run = runWorkflow(asking, { ctx: createRunContext({ conversationId, chatId: conversationId }), registry: registry(), signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return { run };
}

describe("workflow question card", () => {
  it("shows the question of this chat's run and sends the typed answer", async () => {
    const { run } = await start("card");
    expect(form()?.getAttribute("aria-label")).toBe('Workflow "Ask twice" asks');
    expect(host.querySelector("label")?.textContent).toBe("Which city?");
    type("Oslo");
    press("Answer");
    expect(await run).toMatchObject({ ok: true, lastOutput: "echo Oslo" });
    expect(form()).toBeNull();
  });

  it("cancel fails the step; another chat's question is not shown here", async () => {
    const stop = new AbortController();
    const { run: elsewhere } = await start("other", stop.signal);
    expect(form()).toBeNull();
    const { run } = await start("card");
    expect(form()).not.toBeNull();
    press("Cancel");
    expect(await run).toMatchObject({ ok: false, error: "Cancelled", failedAt: 1 });
    expect(form()).toBeNull();
    await act(async () => stop.abort());
    expect(await elsewhere).toMatchObject({ ok: false, error: "Cancelled" });
  });
});

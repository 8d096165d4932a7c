// The agent's activity line follows the activity store of its conversation.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";
import { streamingSizeText, useAgentActivityStore } from "../../agent/loop/activity_store";
import { AgentActivityLine } from "./AgentActivityLine";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useAgentActivityStore.setState({ byConversation: {} });
});

it.each([
  [{ label: "Retrying", kind: "retrying" as const }, "Retrying…"],
  [{ label: "Compacting", kind: "compacting" as const }, "Compacting…"],
  [{ label: "file_write", detail: streamingSizeText(3 * 1024 + 10), kind: "tool" as const }, "Writing a file (3 kB)…"],
  [{ label: "my_tool", detail: streamingSizeText(800), kind: "tool" as const }, "my_tool (800)…"],
])("%j", (activity, text) => {
  act(() => root.render(<AgentActivityLine conversationId="c1" />));
  expect(host.textContent).toBe("");
  act(() => useAgentActivityStore.getState().set("c2", activity));
  expect(host.textContent).toBe("");
  act(() => useAgentActivityStore.getState().set("c1", activity));
  expect(host.querySelector('[data-testid="agent-activity"]')?.textContent).toBe(text);
  act(() => useAgentActivityStore.getState().set("c1", null));
  expect(host.textContent).toBe("");
});

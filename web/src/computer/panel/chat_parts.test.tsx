import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { RUNTIME_DEFAULTS, useComputerUseStore } from "../computer_store";
import { askChatQuestion, resetControlForTests } from "../executor_control";
import { addShot, addWithheldShot, resetFramesForTests, setShotAddressMaker } from "../frames";
import { ComputerCallExtras } from "./ChatParts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
const store = () => useComputerUseStore.getState();
const text = () => host.textContent ?? "";
const button = (name: string) => [...host.querySelectorAll("button")].find((item) => item.textContent?.trim() === name) as HTMLButtonElement;

beforeEach(() => {
  resetControlForTests();
  resetFramesForTests();
  setShotAddressMaker({ make: (data) => `blob:${data.slice(0, 4)}`, release: () => {} });
  useComputerUseStore.setState({ ...RUNTIME_DEFAULTS });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("under a computer tool call", () => {
  it("asks for the chat under the call that asks, not under another, and not in voice mode", async () => {
    act(() =>
      root.render(
        <>
          <div id="asking">
            <ComputerCallExtras callId="call-1" toolName="computer_use" status="running" />
          </div>
          <div id="other">
            <ComputerCallExtras callId="call-2" toolName="computer_use" status="running" />
          </div>
        </>,
      ),
    );
    let allowed: Promise<boolean> = Promise.resolve(false);
    act(() => {
      allowed = askChatQuestion({ chatKey: "c1", conversationId: "c1", runToken: "r1", callId: "call-1", voice: false });
    });
    await act(async () => {});
    expect(host.querySelector("#asking")?.textContent).toContain("Allow computer control in this chat?");
    expect(host.querySelector("#other")?.textContent).toBe("");
    await act(async () => button("Allow").click());
    expect(await allowed).toBe(true);

    act(() => {
      void askChatQuestion({ chatKey: "c2", conversationId: "c2", runToken: "r2", callId: "call-1", voice: true });
    });
    await act(async () => {});
    expect(text()).not.toContain("Allow computer control in this chat?");
  });

  it("lists the call's screenshots, a withheld one by its caption, and opens the larger view", async () => {
    act(() => {
      addShot("call-1", 1, "AAAAAAAA", "image/png", "Before the first step");
      addShot("call-2", 2, "BBBBBBBB", "image/png");
      addWithheldShot("call-1");
    });
    act(() => root.render(<ComputerCallExtras callId="call-1" toolName="computer_task" status="completed" />));
    const strip = host.querySelector('[data-testid="computer-shots"]');
    expect(strip?.querySelectorAll("img")).toHaveLength(1);
    expect(strip?.textContent).toContain("Not shown: a password field had the focus.");
    await act(async () => (strip?.querySelector("button") as HTMLButtonElement).click());
    const view = host.querySelector('[data-testid="computer-shot-view"]');
    expect(view?.getAttribute("aria-label")).toBe("Before the first step");
    expect(view?.querySelector("img")?.getAttribute("src")).toBe("blob:AAAA");
  });

  it("shows a running task's last 4 steps with the earlier count, and the first look before any step", () => {
    act(() => store().patch({ task: { goal: "g", maxSteps: 25, steps: [], phase: "looking", modelLabel: "llama3", blind: true } }));
    act(() => root.render(<ComputerCallExtras callId="call-1" toolName="computer_task" status="running" />));
    expect(text()).toBe("Reading the window with llama3");
    const steps = [1, 2, 3, 4, 5, 6].map((n) => ({ n, label: `Click at ${n}, ${n}`, ok: n !== 5 }));
    act(() => store().patch({ task: { goal: "g", maxSteps: 25, steps, phase: "acting", modelLabel: "llama3", blind: true } }));
    const items = [...host.querySelectorAll('[data-testid="computer-task-steps"] li')].map((item) => item.textContent);
    expect(items).toEqual(["2 earlier steps", "✓Step 3: Click at 3, 3", "✓Step 4: Click at 4, 4", "✗Step 5: Click at 5, 5", "◌Step 6: Click at 6, 6"]);
  });
});

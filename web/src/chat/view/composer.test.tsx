import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Composer } from "./Composer";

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
  vi.restoreAllMocks();
});

function type(box: HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(box, value);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(box: HTMLTextAreaElement, init: KeyboardEventInit) {
  act(() => void box.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
}

function mount() {
  const onSend = vi.fn();
  act(() => root.render(<Composer model={{ id: "ollama::llama3.2:3b" }} isGenerating={false} onSend={onSend} onStop={() => undefined} />));
  return { onSend, box: host.querySelector("textarea")! };
}

describe("composer", () => {
  it("sends once for Enter pressed twice within 700 ms, and again after the window", () => {
    let now = 10_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    const { onSend, box } = mount();
    type(box, "hello :)");
    press(box, { key: "Enter" });
    // A second press (with the text typed again, e.g. by a stuck key repeat) inside the window.
    type(box, "hello :)");
    now += 300;
    press(box, { key: "Enter" });
    press(box, { key: "Enter" });
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(onSend.mock.calls[0][0]).toBe("hello 🙂");
    now += 700;
    type(box, "hello :)");
    press(box, { key: "Enter" });
    expect(onSend).toHaveBeenCalledTimes(2);
  });

  it("keeps Shift+Enter as a line break and dispatches the pet commands instead of sending", () => {
    const { onSend, box } = mount();
    type(box, "line one");
    press(box, { key: "Enter", shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    const summoned = vi.fn();
    window.addEventListener("velto:summon", summoned);
    type(box, "//velto");
    press(box, { key: "Enter" });
    window.removeEventListener("velto:summon", summoned);
    expect(summoned).toHaveBeenCalledTimes(1);
    expect(onSend).not.toHaveBeenCalled();
  });

  it("takes a prefill from the landing's starter prompts", () => {
    const { box } = mount();
    act(() => void window.dispatchEvent(new CustomEvent("velto:prefill", { detail: "Help me plan my week" })));
    expect(box.value).toBe("Help me plan my week");
  });
});

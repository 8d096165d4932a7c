import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MEDIA_TOO_LARGE_TEXT, MEDIA_TOO_MANY_TEXT } from "../create/create_media";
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

  it("with Create on keeps up to 3 clips or sound tracks per message for Create, says why the rest stayed out, and sends them along", async () => {
    const onSend = vi.fn();
    act(() => root.render(<Composer model={{ id: "re-durer::velto-large" }} isGenerating={false} onSend={onSend} onStop={() => undefined} createMedia />));
    const input = host.querySelector<HTMLInputElement>('[data-testid="composer-files"]')!;
    const clip = (name: string, type: string, size = 10) => new File([new Uint8Array(size)], name, { type });
    const pick = async (files: File[]) => {
      Object.defineProperty(input, "files", { value: files, configurable: true });
      await act(async () => void input.dispatchEvent(new Event("change", { bubbles: true })));
    };
    await pick([clip("big.mov", "video/quicktime", 21 * 1024 * 1024)]);
    expect(host.textContent).toContain(MEDIA_TOO_LARGE_TEXT);
    await pick([clip("a.mp4", "video/mp4"), clip("b.wav", "audio/wav"), clip("c.mp3", ""), clip("d.webm", "video/webm")]);
    expect([...host.querySelectorAll("[data-kh-create-media]")].map((chip) => chip.textContent)).toEqual(["a.mp4", "b.wav", "c.mp3"]);
    expect(host.textContent).toContain(MEDIA_TOO_MANY_TEXT);
    const box = host.querySelector("textarea")!;
    type(box, "put music under this clip");
    press(box, { key: "Enter" });
    expect(onSend).toHaveBeenCalledTimes(1);
    const media = onSend.mock.calls[0][3] as { kind: string; name: string; file: Blob }[];
    expect(media.map((item) => [item.kind, item.name])).toEqual([["video", "a.mp4"], ["audio", "b.wav"], ["audio", "c.mp3"]]);
    expect(media[0].file).toBeInstanceOf(Blob);
    expect(host.querySelectorAll("[data-kh-create-media]")).toHaveLength(0);
  });
});

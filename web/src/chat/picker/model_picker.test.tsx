import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useModelStore, type ModelRecord } from "../../models";
import { useSettingsStore } from "../../stores/settings_store";
import { ModelPicker } from "./ModelPicker";
import { PICKER_TEXTS } from "./picker_texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (name: string): ModelRecord => ({ name, model: name.split("::").pop()!, size: 0, type: "text", provider: "ollama" });

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useSettingsStore.getState().updateSettings({ appMode: "local" });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useModelStore.setState({ models: [], activeModel: null });
});

const key = (target: Element, name: string) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true })));

describe("model picker", () => {
  it("opens for a waiting message, groups unfiltered names apart and pages by ten", () => {
    const models = [row("ollama::huihui/qwen3-abliterated:8b"), ...Array.from({ length: 24 }, (_, n) => row(`ollama::qwen3:${n + 1}b`))];
    useModelStore.setState({ models, activeModel: null });
    act(() => root.render(<ModelPicker waitingSend />));
    expect(host.textContent).toContain(PICKER_TEXTS.sendWaits);
    expect(host.textContent).toContain(PICKER_TEXTS.chooseModel);
    const groups = [...host.querySelectorAll('[role="group"]')].map((group) => group.getAttribute("aria-label"));
    expect(groups).toEqual(["Unfiltered", "Qwen"]);
    const search = host.querySelector("input")!;
    key(search, "PageDown");
    const selected = host.querySelector('[aria-selected="true"]');
    expect(selected?.getAttribute("data-model")).toBe("ollama::qwen3:10b");
  });

  it("says why the list is empty", () => {
    useModelStore.setState({ models: [row("ollama::qwen3:8b")], activeModel: null });
    act(() => root.render(<ModelPicker waitingSend />));
    const search = host.querySelector("input")!;
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(search, "zzz");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(host.textContent).toContain(PICKER_TEXTS.noMatch);
  });
});

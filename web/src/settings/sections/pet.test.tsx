import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../../stores/settings_store";
import { PetSection } from "./pet";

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
  useSettingsStore.getState().resetSettings();
});

const switches = () => [...host.querySelectorAll("[role=switch]")] as HTMLButtonElement[];
const shown = () => switches().map((item) => item.getAttribute("aria-checked") === "true");

describe("pet switches", () => {
  it.each([
    { stored: {}, shown: [true, true, true] },
    { stored: { petEnabled: undefined, petRoaming: undefined }, shown: [true, true, true] },
    { stored: { petRoaming: false }, shown: [true, false, true] },
    // A disabled pet shows its other switches off whatever they hold.
    { stored: { petEnabled: false }, shown: [false, false, false] },
  ])("$stored shows $shown", ({ stored, shown: expected }) => {
    useSettingsStore.getState().updateSettings(stored);
    act(() => root.render(<PetSection />));
    expect(shown()).toEqual(expected);
  });

  it("toggling writes the opposite of what shows", () => {
    useSettingsStore.getState().updateSettings({ petEnabled: undefined, petComments: undefined });
    act(() => root.render(<PetSection />));
    act(() => switches()[2].click());
    expect(useSettingsStore.getState().settings.petComments).toBe(false);
    act(() => switches()[0].click());
    expect(useSettingsStore.getState().settings.petEnabled).toBe(false);
    expect(switches()[1].disabled).toBe(true);
  });
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../stores/settings_store";
import { DEFAULT_SETTINGS } from "../../stores/settings_defaults";
import { ResetBlock } from "./ResetBlock";
import type { SettingsTabId } from "./tabs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useSettingsStore.getState().resetSettings();
  useSettingsStore.getState().updateSettings({ temperature: 1.5, onboardingDone: true, appMode: "cloud" });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const render = (tab: SettingsTabId) => act(() => root.render(<ResetBlock tab={tab} />));
const buttons = () => [...host.querySelectorAll("button")];
const labels = () => buttons().map((button) => button.textContent);
const press = (index: number) => act(() => buttons()[index].click());
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const temperature = () => useSettingsStore.getState().settings.temperature;

describe("the reset block", () => {
  it("shows both buttons and the notes", () => {
    render("backends");
    expect(labels()).toEqual(["Reset AI Backends to defaults", "Reset all settings"]);
    expect(host.textContent).toContain("Every tab, not just AI Backends.");
    expect(host.textContent).toContain("Personas, memories, conversations, workflows and MCP servers are kept.");
  });

  it("a first click arms for 4 seconds and resets nothing", () => {
    render("general");
    press(0);
    expect(labels()[0]).toBe("Click again to reset General");
    wait(3999);
    expect(labels()[0]).toBe("Click again to reset General");
    wait(1);
    expect(labels()[0]).toBe("Reset General to defaults");
    expect(temperature()).toBe(1.5);
    // After the lapse the next click only arms again.
    press(0);
    expect(temperature()).toBe(1.5);
  });

  it("a second click resets the tab and confirms for 3 seconds", () => {
    render("general");
    press(0);
    press(0);
    const settings = useSettingsStore.getState().settings;
    expect(settings.temperature).toBe(DEFAULT_SETTINGS.temperature);
    expect(settings.onboardingDone).toBe(true);
    expect(settings.appMode).toBe("cloud");
    expect(host.querySelector("[role=status]")?.textContent).toBe("General settings restored to defaults");
    expect(labels()[0]).toBe("Reset General to defaults");
    wait(2999);
    expect(host.querySelector("[role=status]")).not.toBeNull();
    wait(1);
    expect(host.querySelector("[role=status]")).toBeNull();
  });

  it("one button armed at a time; reset all keeps the marker", () => {
    render("general");
    press(0);
    press(1);
    expect(labels()).toEqual(["Reset General to defaults", "Click again to reset everything"]);
    // The tab button now only arms itself.
    press(0);
    expect(labels()).toEqual(["Click again to reset General", "Reset all settings"]);
    expect(temperature()).toBe(1.5);
    press(1);
    press(1);
    expect(host.querySelector("[role=status]")?.textContent).toBe("All settings restored to defaults");
    expect(useSettingsStore.getState().settings.appMode).toBe("local");
    expect(useSettingsStore.getState().settings.onboardingDone).toBe(true);
  });

  it("another tab disarms, and unmounting leaves no timer behind", () => {
    render("general");
    press(1);
    render("agent");
    expect(labels()).toEqual(["Reset Agent to defaults", "Reset all settings"]);
    // Timers of other modules (stores, the first frame) are not the block's.
    const before = vi.getTimerCount();
    press(0);
    press(0);
    press(1);
    expect(vi.getTimerCount()).toBe(before + 2);
    act(() => root.unmount());
    expect(vi.getTimerCount()).toBe(before);
    root = createRoot(host);
  });
});

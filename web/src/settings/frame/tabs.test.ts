import { afterEach, describe, expect, it } from "vitest";
import { readFocus, readStoredTab, SETTINGS_TAB_KEY } from "./tabs";

afterEach(() => localStorage.clear());

describe("the tab a page opens on", () => {
  it.each([
    [null, "general"],
    ["backends", "backends"],
    ["voice-remote", "voice-remote"],
    ["models", "general"],
    ["General", "general"],
    ["", "general"],
  ])("stored %s opens %s", (stored, tab) => {
    if (stored !== null) localStorage.setItem(SETTINGS_TAB_KEY, stored);
    expect(readStoredTab()).toBe(tab);
  });
});

describe("focus requests", () => {
  it.each([
    [{ tab: "backends", section: "comfyui-nodes" }, { tab: "backends", section: "comfyui-nodes" }],
    [{ tab: "agent" }, { tab: "agent" }],
    [{ tab: "agent", section: "" }, { tab: "agent" }],
    // A single name is a tab or a section another view links to.
    ["backends", { tab: "backends" }],
    ["providers", { tab: "backends", section: "providers" }],
    ["coding-agent", { tab: "agent", section: "coding-agent" }],
    // An unknown tab with a known section still finds the section's tab.
    [{ tab: "old-tab", section: "comfyui" }, { tab: "backends", section: "comfyui" }],
    ["somewhere", null],
    [{ tab: "old-tab" }, null],
    [null, null],
    [42, null],
  ])("%j → %j", (request, focus) => {
    expect(readFocus(request)).toEqual(focus);
  });
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../stores/ui_store";
import { SETTINGS_TAB_KEY } from "./frame/tabs";
import { SettingsPage } from "./SettingsPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root | null = null;
beforeEach(() => {
  localStorage.clear();
  // The maker tools catalogue is not what these tests look at.
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 503 })));
  host = document.createElement("div");
  document.body.appendChild(host);
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  host.remove();
  useUiStore.setState({ settingsFocus: null });
  vi.unstubAllGlobals();
});

function open() {
  if (root) act(() => root!.unmount());
  root = createRoot(host);
  act(() => root!.render(<SettingsPage />));
}
const selectedTab = () => host.querySelector("[role=tab][aria-selected=true]")?.textContent;
const sectionTitles = () => [...host.querySelectorAll("section > button")].map((button) => button.textContent?.replace(/[▾▸]/g, ""));

describe("the Settings page", () => {
  it("opens on General when the stored tab is unknown, and remembers a chosen tab", () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "models");
    open();
    expect(selectedTab()).toBe("General");
    expect(sectionTitles()[0]).toBe("Velto Cloud Account");
    act(() => (host.querySelector("[data-kh-settings-tab=backends]") as HTMLElement).click());
    expect(localStorage.getItem(SETTINGS_TAB_KEY)).toBe("backends");
    expect(sectionTitles()[0]).toBe("Providers");
    open();
    expect(selectedTab()).toBe("AI Backends");
  });

  it("takes a focus request once: its tab wins, and the next opening uses the stored tab", () => {
    localStorage.setItem(SETTINGS_TAB_KEY, "agent");
    useUiStore.getState().openSettingsAt({ tab: "backends", section: "comfyui-nodes" });
    open();
    expect(selectedTab()).toBe("AI Backends");
    expect(useUiStore.getState().settingsFocus).toBeNull();
    expect(localStorage.getItem(SETTINGS_TAB_KEY)).toBe("agent");
    open();
    expect(selectedTab()).toBe("Agent");
  });

  it("scrolls the node packs into view 60 ms after opening with that focus", () => {
    vi.useFakeTimers();
    try {
      const scrolled = vi.fn();
      const original = Element.prototype.scrollIntoView;
      Element.prototype.scrollIntoView = function (this: Element) {
        scrolled(this.id);
      };
      try {
        useUiStore.getState().openSettingsAt({ tab: "backends", section: "comfyui-nodes" });
        open();
        act(() => vi.advanceTimersByTime(59));
        expect(scrolled).not.toHaveBeenCalled();
        act(() => vi.advanceTimersByTime(1));
        expect(scrolled.mock.calls).toEqual([["set-comfyui-node-packs"]]);
      } finally {
        Element.prototype.scrollIntoView = original;
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("lists the selected tab's sections as links in the navigation, then the reset block", () => {
    open();
    const links = [...host.querySelectorAll("nav a")].map((link) => link.getAttribute("href"));
    expect(links[0]).toBe("#set-velto-cloud-account");
    expect(links).toContain("#set-hardware-gpu-picker");
    expect(host.querySelector("[data-kh-reset-block]")?.textContent).toContain("Reset General to defaults");
    expect(host.querySelector("#set-velto-cloud-account button")?.getAttribute("aria-expanded")).toBe("true");
    expect(host.querySelector("#set-generation button")?.getAttribute("aria-expanded")).toBe("false");
  });
});

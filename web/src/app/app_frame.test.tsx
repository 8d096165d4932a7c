import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settings_store";
import App from "./App";
import { useCompareStore } from "./stores/compare_store";
import { useModelHealthStore, MODEL_HEALTH_KEY } from "../models/model_health_store";
import { useUiStore, UI_STORE_KEY } from "../stores/ui_store";
import { LazyView, importWithRetry } from "./views/lazy_view";
import { useOnboardingStore } from "../onboarding/store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  sessionStorage.setItem("kh-backend-detection-done", "1");
  sessionStorage.setItem("kh-model-health-scan-done", "1");
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  useSettingsStore.getState().updateSettings({ onboardingDone: false, theme: "dark" });
});

const click = (element: Element | null) => act(() => void (element as HTMLElement).click());
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

describe("the frame", () => {
  // The Settings view is a lazy chunk; its first transform can take longer
  // than a test's wait on a busy machine, so it is loaded once up front.
  beforeAll(() => import("./views/SettingsPage").then(() => undefined), 120_000);

  it("shows the onboarding view until onboarding is done, then the frame", async () => {
    await act(async () => root.render(<App />));
    await vi.waitFor(() => expect(host.querySelector("[data-kh-view=Onboarding]")).not.toBeNull());
    // Straight to the setup's finish; its steps have their own tests.
    act(() => useOnboardingStore.getState().goTo("done"));
    await vi.waitFor(() => expect(host.querySelector("#kh-onboarding-finish")).not.toBeNull());
    click(host.querySelector("#kh-onboarding-finish"));
    await settle();
    expect(useSettingsStore.getState().settings.onboardingDone).toBe(true);
    expect(host.querySelector("[data-kh-header]")).not.toBeNull();
  });

  it("navigates, opens compare inside the chat view and toggles the theme class", async () => {
    useSettingsStore.getState().updateSettings({ onboardingDone: true });
    await act(async () => root.render(<App />));
    click(host.querySelector("[data-kh-nav=settings]"));
    // The Settings page is a lazily loaded chunk with many modules: give its first load time on a busy machine.
    await vi.waitFor(() => expect(host.querySelector("[data-kh-view=SettingsPage]")).not.toBeNull(), { timeout: 15_000 });
    expect(useUiStore.getState().currentView).toBe("settings");

    click(host.querySelector("[data-kh-nav=compare]"));
    expect(useCompareStore.getState().isComparing).toBe(true);
    expect(host.querySelector("[data-kh-compare]")).not.toBeNull();
    expect(host.querySelector("[data-kh-nav=compare]")?.getAttribute("aria-current")).toBe("page");
    expect(host.querySelector("[data-kh-sidebar]")).toBeNull();

    click(host.querySelector("[data-kh-nav=chat]"));
    expect(useCompareStore.getState().isComparing).toBe(false);

    expect(document.documentElement.classList.contains("dark")).toBe(true);
    click(host.querySelector("[data-kh-theme-toggle]"));
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(host.querySelector("[data-kh-theme-toggle]")?.getAttribute("aria-label")).toBe("Dark Mode");
  });

  it("opens the palette on Ctrl+K and runs the highlighted entry with Enter", async () => {
    useSettingsStore.getState().updateSettings({ onboardingDone: true });
    await act(async () => root.render(<App />));
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true })));
    const input = document.querySelector<HTMLInputElement>("[data-kh-command-palette] input")!;
    expect(input).not.toBeNull();
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, "bench");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(document.querySelector("[data-kh-palette-entry]")?.textContent).toContain("Benchmark");
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(document.querySelector("[data-kh-command-palette]")).toBeNull();
    expect(useUiStore.getState().currentView).toBe("benchmark");
  });
});

describe("events the frame answers", () => {
  beforeEach(() => useSettingsStore.getState().updateSettings({ onboardingDone: true }));

  it.each([
    ["video_budget", "This month's video budget is used up"],
    ["trainings", "Top up to keep training"],
    ["credits", "You're out of Velta-Cores"],
  ])("credits exhausted (%s) opens its dialog, and Play with Velto opens the pet", async (reason, title) => {
    await act(async () => root.render(<App />));
    const pet = vi.fn();
    window.addEventListener("velto:open-pet", pet);
    act(() => void window.dispatchEvent(new CustomEvent("kh:credits-exhausted", { detail: { reason } })));
    expect(document.body.textContent).toContain(title);
    const play = Array.from(document.querySelectorAll("button")).find((button) => button.textContent === "Play with Velto");
    click(play!);
    window.removeEventListener("velto:open-pet", pet);
    expect(pet).toHaveBeenCalledTimes(1);
    expect(document.body.textContent).not.toContain(title);
  });

  it("shows the storage banner 300 ms after a quota failure and the shortcut list on its event", async () => {
    vi.useFakeTimers();
    await act(async () => root.render(<App />));
    act(() => void window.dispatchEvent(new CustomEvent("kh:storage-quota-exceeded", { detail: { key: "x" } })));
    expect(host.querySelector("[data-kh-banner=storage-quota]")).toBeNull();
    act(() => void vi.advanceTimersByTime(300));
    expect(host.querySelector("[data-kh-banner=storage-quota]")?.textContent).toContain("App storage limit reached");
    vi.useRealTimers();
    act(() => void window.dispatchEvent(new Event("kh-show-shortcuts")));
    expect(document.querySelector("[data-kh-shortcut-list]")?.textContent).toContain("Ctrl+Shift+D");
  });
});

describe("lazy views", () => {
  const View = () => <p data-testid="loaded">loaded</p>;

  it("retries a failed import once", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("chunk gone")).mockResolvedValue({ default: View });
    await expect(importWithRetry(load, 0)).resolves.toEqual({ default: View });
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("shows the boundary after two failures and builds a fresh import on retry", async () => {
    const load = vi
      .fn()
      .mockRejectedValueOnce(new Error("first"))
      .mockRejectedValueOnce(new Error("second"))
      .mockResolvedValue({ default: View });
    await act(async () => root.render(<LazyView name="Test" load={load} fallback={<p>loading</p>} />));
    await vi.waitFor(() => expect(host.querySelector("[data-kh-view-error=Test]")).not.toBeNull());
    click(host.querySelector("[data-kh-view-error=Test] button"));
    await vi.waitFor(() => expect(host.querySelector("[data-testid=loaded]")).not.toBeNull());
    expect(load).toHaveBeenCalledTimes(3);
  });
});

describe("persisted shell stores", () => {
  it("keeps only widths, collapsed flags and the sidebar in velto-ai-ui", () => {
    useUiStore.getState().setView("models");
    useUiStore.getState().setSidebarWidth(9999);
    useUiStore.getState().setPendingCloudModel("re-durer::x");
    const stored = JSON.parse(localStorage.getItem(UI_STORE_KEY)!).state;
    expect(Object.keys(stored).sort()).toEqual(["agentPanelCollapsed", "agentPanelWidth", "explorerCollapsed", "explorerWidth", "sidebarOpen", "sidebarWidth"]);
    expect(stored.sidebarWidth).toBe(480);
  });

  it("clears the health banner's dismissal only when a new model goes stale", () => {
    const health = useModelHealthStore.getState();
    health.setStaleModels(["a", "b"]);
    health.dismiss();
    useModelHealthStore.getState().setStaleModels(["a"]);
    expect(useModelHealthStore.getState().dismissed).toBe(true);
    useModelHealthStore.getState().setStaleModels(["a", "c"]);
    expect(useModelHealthStore.getState().dismissed).toBe(false);
    expect(JSON.parse(localStorage.getItem(MODEL_HEALTH_KEY)!).state).not.toHaveProperty("scanning");
  });
});

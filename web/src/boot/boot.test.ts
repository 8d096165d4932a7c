import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { APP_VERSION } from "../version";
import { showFatalBootScreen } from "./fatal_screen";
import { raceProviderHydration, setProviderKeyHydration } from "./hydration";
import { resetSettingsAndReload, RESET_STORAGE_KEYS } from "./reset";
import { awaitOnboardingHandover, hostWindowFrom } from "./window_role";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.useRealTimers();
});

describe("boot", () => {
  it("roles from labels", () => {
    expect(hostWindowFrom(null)).toBe("browser");
    expect(hostWindowFrom("onboarding")).toBe("onboarding");
    expect(hostWindowFrom("main")).toBe("main");
    expect(hostWindowFrom("pet")).toBe("main");
  });

  it("the hand-over ends when onboarding finished between query and subscription", async () => {
    shell = installFakeShell({ onboarding_window_open: () => true, is_onboarding_done: () => true });
    await awaitOnboardingHandover("main");
    const names = shell.calls.map((c) => c.cmd);
    expect(names).toEqual(["onboarding_window_open", "is_onboarding_done"]);
  });

  it("the hand-over waits for the event", async () => {
    shell = installFakeShell({ onboarding_window_open: () => true, is_onboarding_done: () => false });
    let done = false;
    const wait = awaitOnboardingHandover("main").then(() => (done = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(done).toBe(false);
    shell.emit("onboarding:done");
    await wait;
    expect(done).toBe(true);
  });

  it("no onboarding window or a failed query means no wait", async () => {
    shell = installFakeShell({ onboarding_window_open: () => Promise.reject("x") });
    await awaitOnboardingHandover("main");
    await awaitOnboardingHandover("browser");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["onboarding_window_open"]);
  });

  it("a hydration that never settles is released at 3000 ms", async () => {
    vi.useFakeTimers();
    setProviderKeyHydration(() => new Promise(() => {}));
    let released = false;
    const race = raceProviderHydration().then(() => (released = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(released).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await race;
    expect(released).toBe(true);
  });

  it("the fatal screen shows markup literally", () => {
    const root = document.createElement("div");
    vi.spyOn(console, "error").mockImplementation(() => {});
    showFatalBootScreen(root, { message: "<b>bold</b> & 'q'" });
    expect(root.textContent).toContain("Velto AI couldn\u2019t start");
    expect(root.querySelector("b")).toBeNull();
    expect(root.querySelector("pre")!.textContent).toBe("<b>bold</b> & 'q'");
    expect(root.querySelector("#kh-fatal-reload")).not.toBeNull();
    expect(root.querySelector("#kh-fatal-reset")).not.toBeNull();
  });

  it("a reset keeps chat-conversations", () => {
    for (const key of RESET_STORAGE_KEYS) localStorage.setItem(key, "1");
    localStorage.setItem("chat-conversations", "[]");
    const reload = vi.fn();
    resetSettingsAndReload(reload);
    expect(RESET_STORAGE_KEYS).toHaveLength(17);
    for (const key of RESET_STORAGE_KEYS) expect(localStorage.getItem(key)).toBeNull();
    expect(localStorage.getItem("chat-conversations")).toBe("[]");
    expect(reload).toHaveBeenCalledOnce();
  });

  it("the version matches the backend's", async () => {
    const fs = await import("node:fs");
    const path = await import("node:path");
    const header = fs.readFileSync(path.join(process.cwd(), "..", "src", "core", "version.h"), "utf8");
    expect(header).toContain(`kVersion = "${APP_VERSION}"`);
  });
});

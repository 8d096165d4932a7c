import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { useSettingsStore } from "../../stores/settings_store";
import { rerunOnboarding } from "./onboarding";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
});

describe("re-running onboarding", () => {
  it.each([
    ["the backend takes the marker", () => null],
    ["the backend fails", () => Promise.reject("could not open the onboarding window: no display")],
  ])("clears the marker and reloads when %s", async (_name, answer) => {
    useSettingsStore.getState().updateSettings({ onboardingDone: true });
    shell = installFakeShell({ set_onboarding_done: answer });
    const reload = vi.fn();
    await rerunOnboarding(reload);
    expect(useSettingsStore.getState().settings.onboardingDone).toBe(false);
    expect(shell.calls).toEqual([{ cmd: "set_onboarding_done", args: { done: false } }]);
    expect(reload).toHaveBeenCalledOnce();
  });
});

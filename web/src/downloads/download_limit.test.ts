// The download limit reaches the backend on start and on every change; a
// backend that does not carry download limits yet is no failure to log.
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useSettingsStore } from "../stores/settings_store";
import { startDownloadLimitSync } from "./download_limit";

let shell: FakeShell | null = null;
let stop: (() => void) | null = null;

afterEach(() => {
  stop?.();
  shell?.uninstall();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("download limit sync", () => {
  it.each([
    ["a placeholder answer", "set_download_limit is not available in this version yet.", 0],
    ["a real failure", "the limit could not be stored", 2],
  ])("%s is logged %i times for two sends", async (_name, failure, warnings) => {
    resetBridgeForTests();
    shell = installFakeShell({ set_download_limit: () => Promise.reject(failure), log_write: () => null });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    useSettingsStore.getState().updateSettings({ downloadLimitMBps: 2.5 });
    stop = startDownloadLimitSync();
    useSettingsStore.getState().updateSettings({ downloadLimitMBps: 4 });
    await settle();
    await settle();
    expect(shell.calls.filter((call) => call.cmd === "set_download_limit").map((call) => call.args)).toEqual([{ mbPerSec: 2.5 }, { mbPerSec: 4 }]);
    expect(errors).toHaveBeenCalledTimes(warnings);
  });
});

// The folder settings helpers and the hand-over of the custom model folder.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { useSettingsStore } from "../stores/settings_store";
import { comfyPathPlaceholder, customModelDirs } from "./folder_settings";
import { syncCustomModelDir } from "./custom_model_dir";

describe("ComfyUI folder settings", () => {
  let shell: FakeShell | undefined;
  beforeEach(() => resetBridgeForTests());
  afterEach(() => {
    shell?.uninstall();
    shell = undefined;
    vi.restoreAllMocks();
  });

  it("offers the placeholder of the platform", () => {
    expect(comfyPathPlaceholder(true)).toBe("C:\\ComfyUI");
    expect(comfyPathPlaceholder(false)).toBe("~/ComfyUI");
  });

  it("lists the trimmed custom folder or nothing", () => {
    const settings = useSettingsStore.getState().settings;
    for (const [value, expected] of [
      ["  /data/models  ", ["/data/models"]],
      ["   ", []],
      ["", []],
    ] as const) {
      useSettingsStore.setState({ settings: { ...settings, hfDownloadPathOverride: value } });
      expect(customModelDirs()).toEqual(expected);
    }
    useSettingsStore.setState({ settings });
  });

  it("hands the trimmed folder over and fills in missing answers", async () => {
    const seen: unknown[] = [];
    shell = installFakeShell({
      sync_custom_model_paths: (args) => {
        seen.push(args);
        return { folders: ["/m/loras", 3] };
      },
    });
    expect(await syncCustomModelDir("  /m  ")).toEqual({ status: "unknown", folders: ["/m/loras"] });
    expect(seen).toEqual([{ dir: "/m" }]);
  });

  it("logs a failure and answers unknown", async () => {
    const warn = vi.spyOn(logger, "warn").mockImplementation(() => {});
    shell = installFakeShell({
      sync_custom_model_paths: () => {
        throw new Error("no ComfyUI");
      },
    });
    expect(await syncCustomModelDir("/m")).toEqual({ status: "unknown", folders: [] });
    expect(warn.mock.calls[0]?.[0]).toBe("[models] custom model folder not handed to ComfyUI");
  });
});

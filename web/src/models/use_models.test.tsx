// The inventory hook: a refresh when the first view mounts and on the two window
// events, the models of the current app mode, and the category filter.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetProviderStoreForTests } from "../providers/provider_store";
import { useSettingsStore } from "../stores/settings_store";
import { resetInventoryForTests } from "./inventory";
import { resetModelStoreForTests } from "./model_store";
import { useModels, type ModelRecord } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
let root: Root;
let seen: ReturnType<typeof useModels>;
let files: { name: string; path: string }[];

function Probe() {
  seen = useModels();
  return null;
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  files = [{ name: "tiny-a", path: "/models/tiny-a.gguf" }];
  shell = installFakeShell({ secret_get: () => null, list_bundled_models: () => ({ models: files, dirs: [] }) });
  root = createRoot(document.createElement("div"));
});
afterEach(() => {
  act(() => root.unmount());
  shell.uninstall();
  resetModelStoreForTests();
  resetInventoryForTests();
  resetProviderStoreForTests();
  useSettingsStore.getState().updateSettings({ appMode: "local" });
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const listings = () => shell.calls.filter((call) => call.cmd === "list_bundled_models").length;

describe("useModels", () => {
  it("refreshes on the first mount and on the refresh events, and stops listening when unmounted", async () => {
    await act(async () => root.render(<Probe />));
    await vi.waitFor(() => expect(seen.inventoryLoaded).toBe(true));
    expect(seen.models.map((model) => model.name)).toEqual(["openai::tiny-a"]);
    expect(listings()).toBe(1);

    files = [...files, { name: "tiny-b", path: "/models/tiny-b.gguf" }];
    await act(async () => void window.dispatchEvent(new Event("kh-models-refresh")));
    await vi.waitFor(() => expect(seen.models.map((model) => model.name)).toEqual(["openai::tiny-a", "openai::tiny-b"]));
    await act(async () => void window.dispatchEvent(new Event("comfyui-model-downloaded")));
    await vi.waitFor(() => expect(listings()).toBe(3));
    await vi.waitFor(() => expect(seen.inventoryRefreshing).toBe(false));

    act(() => root.unmount());
    root = createRoot(document.createElement("div"));
    const { useModelStore } = await import("./model_store");
    window.dispatchEvent(new Event("kh-models-refresh"));
    // A refresh counts itself at once; none started.
    expect(useModelStore.getState().inventoryRefreshes).toBe(0);

    // Mounting again, as a view switch does, asks no backend again.
    await act(async () => root.render(<Probe />));
    expect(useModelStore.getState().inventoryRefreshes).toBe(0);
    expect(listings()).toBe(3);
  });

  it("shows the models of the current app mode and filters them by category", async () => {
    const rows: ModelRecord[] = [
      { name: "qwen3:8b", model: "qwen3:8b", size: 0, type: "text" },
      { name: "re-durer::cloud-chat", model: "cloud-chat", size: 0, type: "text" },
      { name: "flux.safetensors", model: "flux.safetensors", size: 0, type: "image", providerName: "ComfyUI" },
    ];
    files = [];
    await act(async () => root.render(<Probe />));
    await vi.waitFor(() => expect(seen.inventoryLoaded).toBe(true));
    const { useModelStore } = await import("./model_store");
    act(() => useModelStore.setState({ models: rows }));
    expect(seen.models.map((model) => model.name)).toEqual(["qwen3:8b", "flux.safetensors"]);
    expect(seen.getFilteredModels("image").map((model) => model.name)).toEqual(["flux.safetensors"]);
    act(() => seen.setCategoryFilter("text"));
    expect(seen.getFilteredModels().map((model) => model.name)).toEqual(["qwen3:8b"]);
    act(() => useSettingsStore.getState().updateSettings({ appMode: "cloud" }));
    expect(seen.models.map((model) => model.name)).toEqual(["re-durer::cloud-chat"]);
  });
});

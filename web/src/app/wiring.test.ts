import { afterEach, describe, expect, it, vi } from "vitest";
import { useModelStore, type ModelRecord } from "../models";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { useSettingsStore } from "../stores/settings_store";
import "./wiring";
import { startModeWatch } from "./services/mode_watch";
import { useUiStore } from "./stores/ui_store";

const row = (name: string, provider: string, type: ModelRecord["type"] = "text"): ModelRecord => ({ name, model: name.split("::").pop()!, size: 0, type, provider, providerName: provider }) as ModelRecord;

afterEach(() => {
  useCloudAccountStore.getState().setSignedOut();
  useSettingsStore.getState().updateSettings({ appMode: "local" });
});

describe("the shell with the real model store", () => {
  it("switches to the last cloud model on entering cloud mode and back to the last local one on leaving", async () => {
    useModelStore.setState({
      models: [row("llama3:8b", "ollama"), row("re-durer::big", "re-durer"), row("sdxl", "comfyui", "image")],
      activeModel: "llama3:8b",
      lastLocalModel: "llama3:8b",
      lastCloudModel: "re-durer::big",
    });
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "u@example.test" });
    const stop = startModeWatch();
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
    await vi.waitFor(() => expect(useModelStore.getState().activeModel).toBe("re-durer::big"));
    useSettingsStore.getState().updateSettings({ appMode: "local" });
    await vi.waitFor(() => expect(useModelStore.getState().activeModel).toBe("llama3:8b"));
    expect(useUiStore.getState().pendingCloudModel).toBeNull();
    stop();
  });
});

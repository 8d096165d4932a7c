// Test fixture for the context-window tests: a scripted bridge and the resets
// of every store and cache a window resolution reads.
import { afterEach, beforeEach, vi } from "vitest";
import { resetOllamaContextCaches } from "../../backends/ollama/context";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { resetBundledModelsForTests } from "../../engine/bundled_models";
import { useModelStore } from "../../models/model_store";
import type { ModelRecord } from "../../models/types";
import { clearProbeCaches, useProviderStore } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { forgetContextResolution } from "./context_resolution";

// Backend commands by name, and the proxy's loopback requests by the end of
// their URL; any URL not scripted answers 404, any other command null.
export interface BridgeScript {
  commands?: Record<string, Handler>;
  urls?: Record<string, unknown>;
}

let shell: FakeShell | null = null;

export function scriptBridge({ commands = {}, urls = {} }: BridgeScript): FakeShell {
  const proxy: Handler = ({ url }) => {
    const match = Object.keys(urls).find((suffix) => String(url).endsWith(suffix));
    if (match === undefined) return Promise.reject("HTTP 404: {}");
    return JSON.stringify(urls[match]);
  };
  const table: Record<string, Handler> = { proxy_localhost: proxy, ...commands };
  shell = installFakeShell(new Proxy(table, { get: (target, name: string) => target[name] ?? (() => null) }));
  return shell;
}

export function modelRow(name: string, extra: Partial<ModelRecord> = {}): ModelRecord {
  return { name, model: name.split("::").pop()!, size: 0, type: "text", ...extra };
}

// Fresh stores and caches before each test, the bridge removed after it.
export function resetContextStateAroundEachTest(): void {
  beforeEach(() => {
    localStorage.clear();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    useSettingsStore.getState().resetSettings();
    useProviderStore.getState().resetProvidersToDefaults();
    useProviderStore.getState().setProviderConfig("openai", { managed: false, enabled: false });
    useModelStore.getState().setModels([]);
    clearProbeCaches();
    resetOllamaContextCaches();
    resetBundledModelsForTests();
    forgetContextResolution();
  });
  afterEach(() => {
    shell?.uninstall();
    shell = null;
    resetBridgeForTests();
    vi.restoreAllMocks();
  });
}

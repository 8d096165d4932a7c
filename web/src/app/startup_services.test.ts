import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { getComfyHost, getComfyPort, setComfyHost, setComfyPort } from "../comfy/address";
import { getOllamaBase, setOllamaBase } from "../backends/ollama/address";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useProviderStore, type DetectedServer } from "../providers";
import { resetProviderStoreForTests } from "../providers/provider_store";
import { useAgentLoopStore, useRunStore } from "../runs/run_store";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { useSettingsStore } from "../stores/settings_store";
import { addAllBackends, applyDetection, chooseBackend, chooserTitle, DETECTION_SESSION_KEY } from "./logic/backend_detection";
import { registerModelPort, type ModelPort, type ShellModelState } from "./ports";
import { detectBackendsOnce, useBackendChooserStore } from "./services/detection_service";
import { startModeWatch } from "./services/mode_watch";
import { startOllamaAddressSync } from "./services/ollama_address";
import { readComfyAddress, repairOnboardingMarker, startComfyGpuModeSync } from "./services/startup";

const OLLAMA: DetectedServer = { id: "ollama", name: "Ollama", baseUrl: "http://localhost:11434", port: 11434 };
const LMSTUDIO: DetectedServer = { id: "lmstudio", name: "LM Studio", baseUrl: "http://localhost:1234/v1", port: 1234 };
const VLLM: DetectedServer = { id: "vllm", name: "vLLM", baseUrl: "http://localhost:8000/v1", port: 8000 };
const ENGINE: DetectedServer = { id: "builtin", name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", port: 8127 };

const providers = () => useProviderStore.getState();
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetProviderStoreForTests();
  sessionStorage.clear();
  useBackendChooserStore.getState().close();
});

describe("backend detection", () => {
  it("one Ollama found enables Ollama at its address and opens no chooser", async () => {
    await detectBackendsOnce(async () => [OLLAMA]);
    expect(providers().providers.ollama).toMatchObject({ enabled: true, baseUrl: OLLAMA.baseUrl });
    expect(useBackendChooserStore.getState().backends).toBeNull();
    expect(sessionStorage.getItem(DETECTION_SESSION_KEY)).toBe("1");
  });

  it("runs once per window session", async () => {
    const detect = vi.fn(async () => [OLLAMA, LMSTUDIO]);
    await detectBackendsOnce(detect);
    useBackendChooserStore.getState().close();
    await detectBackendsOnce(detect);
    expect(detect).toHaveBeenCalledTimes(1);
    expect(useBackendChooserStore.getState().backends).toBeNull();
  });

  it("two backends open the chooser once no generation runs, without touching the engine's slot", async () => {
    useRunStore.getState().setGenerating("c1", true);
    await detectBackendsOnce(async () => [OLLAMA, LMSTUDIO, ENGINE]);
    expect(useBackendChooserStore.getState().backends).toBeNull();
    useRunStore.getState().setGenerating("c1", false);
    expect(useBackendChooserStore.getState().backends?.map((server) => server.id)).toEqual(["ollama", "lmstudio"]);
    expect(chooserTitle(2)).toBe("2 local backends detected");
    expect(providers().providers.openai).toMatchObject({ managed: true, name: "Velto Engine" });
  });

  it("waits for agent loops too", async () => {
    useAgentLoopStore.getState().start({ conversationId: "c2", pass: 1, cap: 3, task: "t", intervalMs: 1, nextAt: 0 });
    await detectBackendsOnce(async () => [OLLAMA, LMSTUDIO]);
    expect(useBackendChooserStore.getState().backends).toBeNull();
    useAgentLoopStore.getState().clear("c2");
    expect(useBackendChooserStore.getState().backends).toHaveLength(2);
  });

  it("respects a hidden chooser and a provider the user switched off", () => {
    providers().setHideBackendSelector(true);
    providers().setProviderConfig("ollama", { enabled: false, disabledByUser: true });
    expect(applyDetection([OLLAMA, LMSTUDIO])).toBe(false);
    expect(providers().providers.ollama).toMatchObject({ enabled: false, disabledByUser: true, baseUrl: OLLAMA.baseUrl });
  });

  it("fills an unmanaged slot with the first unknown server", () => {
    providers().setProviderConfig("openai", { managed: false, name: "vLLM", baseUrl: VLLM.baseUrl, enabled: false });
    applyDetection([VLLM, LMSTUDIO]);
    expect(providers().providers.openai).toMatchObject({ name: "LM Studio", baseUrl: LMSTUDIO.baseUrl, enabled: true, managed: false });
  });

  it("use selected takes the slot and opts out of the engine", () => {
    chooseBackend(LMSTUDIO);
    expect(providers().providers.openai).toMatchObject({ name: "LM Studio", baseUrl: LMSTUDIO.baseUrl, managed: false, isLocal: true, enabled: true });
    expect(providers().engineOptedOut).toBe(true);
  });

  it("add all side by side keeps the engine's slot, adds entries for unknown servers and counts changes", () => {
    providers().addOpenAIEntry({ name: "vLLM", baseUrl: VLLM.baseUrl, isLocal: true });
    expect(addAllBackends([OLLAMA, LMSTUDIO, VLLM])).toBe(2);
    expect(providers().providers.ollama.enabled).toBe(true);
    expect(providers().openaiEntries.map((entry) => entry.baseUrl)).toEqual([VLLM.baseUrl, LMSTUDIO.baseUrl]);
    expect(providers().providers.openai.managed).toBe(true);
    expect(addAllBackends([OLLAMA, LMSTUDIO, VLLM])).toBe(0);
  });

  it("add all fills a free slot first", () => {
    providers().setProviderConfig("openai", { enabled: false, managed: false });
    expect(addAllBackends([LMSTUDIO, VLLM])).toBe(2);
    expect(providers().providers.openai).toMatchObject({ baseUrl: LMSTUDIO.baseUrl, enabled: true });
    expect(providers().openaiEntries.map((entry) => entry.baseUrl)).toEqual([VLLM.baseUrl]);
    expect(providers().engineOptedOut).toBe(true);
  });
});

describe("shell-backed start-up services", () => {
  let shell: FakeShell;
  let stored = "http://127.0.0.1:9";
  beforeEach(() => {
    stored = "http://127.0.0.1:9";
    resetBridgeForTests();
    shell = installFakeShell({
      get_ollama_host: () => ({ base: stored }),
      set_ollama_host: (args) => {
        stored = String(args.host);
        return "saved";
      },
    });
  });
  afterEach(() => {
    shell.uninstall();
    setOllamaBase("http://localhost:11434");
  });

  it("takes the backend's Ollama address, then sends provider changes back", async () => {
    const stop = startOllamaAddressSync();
    await vi.waitFor(() => expect(providers().providers.ollama.baseUrl).toBe("http://127.0.0.1:9"));
    expect(getOllamaBase()).toBe("http://127.0.0.1:9");
    expect(shell.calls.some((call) => call.cmd === "set_ollama_host")).toBe(false);
    providers().setProviderConfig("ollama", { baseUrl: "http://10.0.0.5:11434" });
    await flush();
    expect(stored).toBe("http://10.0.0.5:11434");
    expect(getOllamaBase()).toBe("http://10.0.0.5:11434");
    stop();
  });

  it.each([
    [{ port: 8190, host: "10.0.0.2" }, 8190, "10.0.0.2"],
    [{ port: 0, host: "10.0.0.2" }, 8188, "localhost"],
    [{ port: 8190, host: "" }, 8188, "localhost"],
  ])("takes ComfyUI's address from %j only when both parts are usable", async (status, port, host) => {
    setComfyPort(8188);
    setComfyHost("localhost");
    shell.handlers.comfyui_status = () => ({ running: false, ...status });
    await readComfyAddress();
    expect([getComfyPort(), getComfyHost()]).toEqual([port, host]);
  });

  it("sends the ComfyUI graphics mode at start and on every change", async () => {
    shell.handlers.set_comfy_gpu_mode = () => null;
    useSettingsStore.getState().updateSettings({ comfyGpuMode: "" });
    const stop = startComfyGpuModeSync();
    useSettingsStore.getState().updateSettings({ comfyGpuMode: "cpu" });
    useSettingsStore.getState().updateSettings({ temperature: 0.5 });
    await flush();
    expect(shell.calls.filter((call) => call.cmd === "set_comfy_gpu_mode").map((call) => call.args)).toEqual([{ mode: "auto" }, { mode: "cpu" }]);
    stop();
    useSettingsStore.getState().updateSettings({ comfyGpuMode: "auto" });
  });

  it("rewrites a lost onboarding marker only when the settings say onboarding is done", async () => {
    shell.handlers.is_onboarding_done = () => false;
    shell.handlers.set_onboarding_done = () => null;
    useSettingsStore.getState().updateSettings({ onboardingDone: false });
    await repairOnboardingMarker();
    expect(shell.calls.map((call) => call.cmd)).not.toContain("set_onboarding_done");
    useSettingsStore.getState().updateSettings({ onboardingDone: true });
    await repairOnboardingMarker();
    expect(shell.calls.map((call) => call.cmd)).toContain("set_onboarding_done");
    useSettingsStore.getState().updateSettings({ onboardingDone: false });
  });

  describe("entering cloud mode", () => {
    let state: ShellModelState;
    let listeners: Set<() => void>;
    let port: ModelPort;
    beforeEach(() => {
      listeners = new Set();
      state = {
        models: [
          { name: "llama3:8b", provider: "ollama" },
          { name: "re-durer::big", provider: "re-durer" },
        ],
        activeModel: "llama3:8b",
        lastLocalModel: "llama3:8b",
        lastCloudModel: "re-durer::big",
      };
      port = {
        getState: () => state,
        subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)),
        setActiveModel: vi.fn((name) => {
          state = { ...state, activeModel: name };
          listeners.forEach((listener) => listener());
        }),
        showModelNotice: vi.fn(),
        rearmEngineResume: vi.fn(),
      };
      registerModelPort(port);
      for (const cmd of ["offload_local_models", "lmstudio_unload_model", "voice_loop_stop"]) shell.handlers[cmd] = () => null;
      useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "u@example.test" });
      useSettingsStore.getState().updateSettings({ appMode: "local" });
    });
    afterEach(() => {
      registerModelPort(null);
      useCloudAccountStore.getState().setSignedOut();
      useSettingsStore.getState().updateSettings({ appMode: "local" });
      useRunStore.setState({ runs: {} });
    });

    it("unloads local backends once no run holds the local lane, and switches to the last cloud model without a notice", async () => {
      const stop = startModeWatch();
      useRunStore.getState().bookRun("c1", "local", "t1");
      useSettingsStore.getState().updateSettings({ appMode: "cloud" });
      expect(port.rearmEngineResume).toHaveBeenCalledTimes(1);
      expect(state.activeModel).toBe("re-durer::big");
      expect(port.showModelNotice).not.toHaveBeenCalled();
      const unloads = () => shell.calls.filter((call) => call.cmd !== "get_ollama_host").map((call) => call.cmd);
      await flush();
      expect(unloads()).toEqual([]);
      useRunStore.getState().endRun("c1", "t1");
      await vi.waitFor(() => expect(unloads()).toHaveLength(3));
      expect(unloads()).toEqual(["offload_local_models", "lmstudio_unload_model", "voice_loop_stop"]);
      expect(shell.calls.find((call) => call.cmd === "lmstudio_unload_model")?.args).toEqual({ model: "--all" });
      stop();
    });

    it("tells the user when a model list change replaced the active model", () => {
      const stop = startModeWatch();
      state = { ...state, models: [{ name: "qwen:14b", provider: "ollama" }], lastLocalModel: null };
      listeners.forEach((listener) => listener());
      expect(state.activeModel).toBe("qwen:14b");
      expect(port.showModelNotice).toHaveBeenCalledWith('"llama3:8b" is gone from the model list, so the chat switched to "qwen:14b".');
      stop();
    });
  });
});

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { useProviderStore } from "../providers";
import { useSettingsStore } from "../stores/settings_store";
import { serverBackendFor, startRemotePageTitleSync } from "./index";

describe("server arguments of a model key", () => {
  beforeEach(() => {
    const state = useProviderStore.getState();
    useProviderStore.setState({
      providers: { ...state.providers, openai: { ...state.providers.openai, baseUrl: "http://10.0.0.9:8080/v1", apiKey: "sk-slot" } },
      openaiEntries: [
        { id: "openai", entryId: "lab-box", name: "Lab", baseUrl: "http://lab:8000/v1", apiKey: "", isLocal: false, enabled: true },
      ],
    });
  });

  it.each([
    ["no model", null, { backendKind: "ollama" }],
    ["a plain Ollama id", "llama3:8b", { model: "llama3:8b", backendKind: "ollama" }],
    ["an Ollama-qualified id", "ollama::qwen3:4b", { model: "qwen3:4b", backendKind: "ollama" }],
    ["another provider's model", "anthropic::claude-x", { model: "claude-x", backendKind: "ollama" }],
    ["the openai slot", "openai::gpt-4o", { model: "gpt-4o", backendKind: "openai", backendBase: "http://10.0.0.9:8080/v1", backendKey: "sk-slot" }],
    ["an added entry without key", "openai:lab-box::qwen3:8b", { model: "qwen3:8b", backendKind: "openai", backendBase: "http://lab:8000/v1" }],
  ])("%s", (_name, key, expected) => {
    expect(serverBackendFor(key)).toEqual(expected);
  });

  it("an entry that no longer exists is named in the error", () => {
    expect(() => serverBackendFor("openai:gone-1234::m")).toThrow("Provider not configured: openai:gone-1234");
  });
});

describe("phone page title", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({
      set_remote_page_title: () => {
        throw "set_remote_page_title is not available in this version yet.";
      },
    });
  });
  afterEach(() => {
    shell.uninstall();
    resetBridgeForTests();
  });

  it("is sent at start and on every change of the setting, once however often started", async () => {
    useSettingsStore.getState().updateSettings({ remotePageTitle: "Home" });
    const stop = startRemotePageTitleSync();
    expect(startRemotePageTitleSync()).toBe(stop);
    useSettingsStore.getState().updateSettings({ theme: "light" });
    useSettingsStore.getState().updateSettings({ remotePageTitle: "" });
    stop();
    useSettingsStore.getState().updateSettings({ remotePageTitle: "Later" });
    await expect.poll(() => shell.calls.length).toBe(2);
    expect(shell.calls.map((call) => call.args)).toEqual([{ title: "Home" }, { title: "" }]);
  });
});

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { usePermissionStore } from "../../agent/permission_store";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { useProviderStore } from "../../providers/provider_store";
import { useSettingsStore } from "../../stores/settings_store";
import { DEFAULT_SETTINGS, type Settings } from "../../stores/settings_defaults";
import { DEFAULT_VOICE_SETTINGS, useVoiceStore } from "../../voice/voice_store";
import { RESET_LISTS, resetEverything, resetTab } from "./resets";
import type { SettingsTabId } from "./tabs";

let shell: FakeShell;
const keyring = new Map<string, string>();
beforeEach(() => {
  keyring.clear();
  shell = installFakeShell({
    secret_set: ({ account, value }) => void keyring.set(account as string, value as string),
    secret_get: ({ account }) => keyring.get(account as string) ?? null,
    secret_delete: ({ account }) => void keyring.delete(account as string),
  });
  useSettingsStore.getState().resetSettings();
});
afterEach(() => {
  shell.uninstall();
  resetBridgeForTests();
});

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

// One changed value per tab, and what the change looks like.
const CHANGED: Partial<Settings> = {
  temperature: 1.4,
  gpuIndices: [1],
  chatFirstReplyTimeoutSeconds: 0,
  downloadLimitMBps: 25,
  builtinEngine: { ...DEFAULT_SETTINGS.builtinEngine, ctx: 16384 },
  agentMaxToolCalls: 3,
  searchUserAgent: "agent/1",
  remotePageTitle: "My phone",
  // Fields of no tab's list: only "Reset all settings" touches them.
  thinkingBudget: 4096,
  appMode: "cloud",
  onboardingDone: true,
};

describe("tab resets", () => {
  it.each<SettingsTabId>(["general", "backends", "agent", "voice-remote"])("%s puts back exactly its own fields", (tab) => {
    useSettingsStore.getState().updateSettings(CHANGED);
    resetTab(tab);
    const settings = useSettingsStore.getState().settings;
    for (const [field, value] of Object.entries(CHANGED)) {
      const expected = RESET_LISTS[tab].includes(field) ? DEFAULT_SETTINGS[field] : value;
      expect(settings[field], field).toEqual(expected);
    }
    expect(settings.onboardingDone).toBe(true);
  });

  it("the agent tab deletes the search keys from the credential store and resets the permissions", async () => {
    useSettingsStore.getState().updateSettings({ braveApiKey: "brave-1", tavilyApiKey: "tavily-1" });
    await settled();
    expect(keyring.get("brave-api-key")).toBe("brave-1");
    usePermissionStore.getState().setGlobalPermission("terminal", "auto");

    resetTab("agent");
    await settled();
    expect(useSettingsStore.getState().settings.braveApiKey).toBe("");
    expect(useSettingsStore.getState().settings.tavilyApiKey).toBe("");
    expect(keyring.has("brave-api-key")).toBe(false);
    expect(keyring.has("tavily-api-key")).toBe(false);
    expect(shell.calls.filter((call) => call.cmd === "secret_delete").map((call) => call.args.account).sort()).toEqual([
      "brave-api-key",
      "tavily-api-key",
    ]);
    expect(usePermissionStore.getState().globalPermissions.terminal).toBe("confirm");
  });

  it("the voice tab puts the voice settings back; the backends tab the providers", () => {
    useVoiceStore.getState().updateVoiceSettings({ ttsRate: 1.8 });
    resetTab("voice-remote");
    expect(useVoiceStore.getState().ttsRate).toBe(DEFAULT_VOICE_SETTINGS.ttsRate);

    const entryId = useProviderStore.getState().addOpenAIEntry({ name: "LAN box", baseUrl: "http://192.168.1.5:8000/v1", isLocal: true });
    useProviderStore.getState().setProviderConfig("ollama", { baseUrl: "http://10.0.0.2:11434" });
    resetTab("backends");
    const providers = useProviderStore.getState();
    expect(providers.providers.ollama.baseUrl).toBe("http://localhost:11434");
    // Added servers are kept, switched off.
    expect(providers.openaiEntries.find((entry) => entry.entryId === entryId)?.enabled).toBe(false);
  });
});

describe("reset everything", () => {
  it("keeps the onboarding marker, the personas and the providers; resets voice and permissions", () => {
    useSettingsStore.getState().updateSettings(CHANGED);
    useSettingsStore.getState().addPersona({ id: "mine", name: "Mine", icon: "User", prompt: "Be brief." });
    const entryId = useProviderStore.getState().addOpenAIEntry({ name: "Kept", baseUrl: "http://192.168.1.9:8000/v1", isLocal: true });
    useVoiceStore.getState().updateVoiceSettings({ ttsRate: 1.8 });
    usePermissionStore.getState().setGlobalPermission("terminal", "auto");

    resetEverything();
    const settings = useSettingsStore.getState().settings;
    expect({ ...settings, onboardingDone: false }).toEqual({ ...DEFAULT_SETTINGS, onboardingDone: false });
    expect(settings.onboardingDone).toBe(true);
    expect(useSettingsStore.getState().personas.some((persona) => persona.id === "mine")).toBe(true);
    expect(useProviderStore.getState().openaiEntries.find((entry) => entry.entryId === entryId)?.enabled).toBe(true);
    expect(useVoiceStore.getState().ttsRate).not.toBe(1.8);
    expect(usePermissionStore.getState().globalPermissions.terminal).toBe("confirm");
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { BUILT_IN_PERSONAS } from "./personas";
import { DEFAULT_SETTINGS } from "./settings_defaults";
import { migrateSettings, repairSettings } from "./settings_repair";

let shell: FakeShell | null = null;
beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const tick = () => new Promise((r) => setTimeout(r, 0));

async function loadStore() {
  const module = await import("./settings_store");
  await tick();
  return module.useSettingsStore;
}

describe("settings repairs", () => {
  it.each([
    { field: "reasoningEffort", stored: "extreme", repaired: "high" },
    { field: "reasoningEffort", stored: "max", repaired: "max" },
    { field: "thinkingBudget", stored: 2_000_000, repaired: 0 },
    { field: "thinkingBudget", stored: 5000, repaired: 5000 },
    { field: "thinkingBudget", stored: "5000", repaired: 0 },
    { field: "codexSendWindowTokens", stored: 64000, repaired: 32768 },
    { field: "codexSendWindowTokens", stored: 64001, repaired: 64001 },
    { field: "localEffortChosen", stored: "yes", repaired: false },
    { field: "reaPluginEnabled", stored: 1, repaired: false },
    { field: "emojiAutoReplace", stored: 0, repaired: true },
    { field: "autoCompact", stored: false, repaired: false },
    { field: "chatToolsEnabled", stored: true, repaired: undefined },
  ])("$field $stored → $repaired", ({ field, stored, repaired }) => {
    expect(repairSettings({ [field]: stored })[field]).toEqual(repaired);
  });

  const own = { id: "mine", name: "Mine", icon: "Star", prompt: "p" };
  it.each([
    { name: "v18 on a Mac", version: 18, mac: true, appMode: "local", preferred: "sdxl" },
    { name: "v18 elsewhere", version: 18, mac: false, appMode: "cloud", preferred: "sdxl" },
    { name: "v9 clears preferred models", version: 9, mac: false, appMode: "cloud", preferred: "" },
  ])("migration $name", ({ version, mac, appMode, preferred }) => {
    const out = migrateSettings(
      {
        settings: { appMode: "cloud", preferredImageModel: "sdxl", temperature: 0.2 },
        personas: [BUILT_IN_PERSONAS[0], own, "junk"],
        activePersonaId: 7,
      },
      version,
      mac,
    );
    expect(out.settings).toMatchObject({ appMode, preferredImageModel: preferred, temperature: 0.2, topK: 40 });
    expect(out.personas.map((p) => p.id)).toEqual([...BUILT_IN_PERSONAS.map((p) => p.id), "mine"]);
    expect(out.activePersonaId).toBe("unrestricted");
  });
});

describe("useSettingsStore", () => {
  it("hydrates a v18 envelope through the migration and writes it back at v23", async () => {
    localStorage.setItem(
      "chat-settings",
      JSON.stringify({ state: { settings: { temperature: 0.3 }, personas: [], activePersonaId: "coder" }, version: 18 }),
    );
    const store = await loadStore();
    expect(store.getState().settings.temperature).toBe(0.3);
    expect(store.getState().activePersonaId).toBe("coder");
    expect(JSON.parse(localStorage.getItem("chat-settings")!).version).toBe(23);
  });

  it("an envelope that is not JSON starts from the defaults", async () => {
    localStorage.setItem("chat-settings", "{not json");
    const store = await loadStore();
    expect(store.getState().settings).toEqual({ ...DEFAULT_SETTINGS });
  });

  it("resetSettings keeps onboardingDone; resetSettingsKeys never touches it", async () => {
    const store = await loadStore();
    store.getState().updateSettings({ onboardingDone: true, temperature: 1.5, topK: 5 });
    store.getState().resetSettingsKeys(["topK", "onboardingDone"]);
    expect(store.getState().settings).toMatchObject({ onboardingDone: true, topK: 40, temperature: 1.5 });
    store.getState().resetSettings();
    expect(store.getState().settings).toMatchObject({ onboardingDone: true, temperature: 0.7 });
    expect(JSON.parse(localStorage.getItem("chat-settings")!).state.settings.onboardingDone).toBe(true);
  });

  it("removing the active persona falls back to unrestricted; built-ins stay", async () => {
    const store = await loadStore();
    store.getState().addPersona({ id: "mine", name: "Mine", icon: "Star", prompt: "p" });
    store.getState().setActivePersona("mine");
    store.getState().removePersona("mine");
    store.getState().removePersona("coder");
    expect(store.getState().activePersonaId).toBe("unrestricted");
    expect(store.getState().personas.some((p) => p.id === "coder")).toBe(true);
  });

  it("search keys never reach web storage and go to the credential store", async () => {
    const stored: Record<string, string> = {};
    shell = installFakeShell({
      secret_get: ({ account }) => stored[account as string] ?? null,
      secret_set: ({ account, value }) => void (stored[account as string] = value as string),
      secret_delete: ({ account }) => void delete stored[account as string],
    });
    const store = await loadStore();
    store.getState().updateSettings({ braveApiKey: "BSA-secret-1" });
    await tick();
    expect(localStorage.getItem("chat-settings")).not.toContain("BSA-secret-1");
    expect(stored["brave-api-key"]).toBe("BSA-secret-1");
    expect(store.getState().settings.braveApiKey).toBe("BSA-secret-1");
  });

  it("search keys are read from the credential store after the first painted frame; a key typed before wins", async () => {
    const stored: Record<string, string> = { "brave-api-key": "BSA-kept", "tavily-api-key": "tvly-kept" };
    shell = installFakeShell({
      secret_get: ({ account }) => stored[account as string] ?? null,
      secret_set: ({ account, value }) => void (stored[account as string] = value as string),
    });
    const store = await loadStore();
    const { noteFirstFramePainted } = await import("../boot/first_frame");
    expect(shell.calls.filter((c) => c.cmd === "secret_get")).toEqual([]);
    store.getState().updateSettings({ tavilyApiKey: "tvly-typed" });
    noteFirstFramePainted();
    await vi.waitFor(() => expect(store.getState().settings.braveApiKey).toBe("BSA-kept"));
    expect(store.getState().settings.tavilyApiKey).toBe("tvly-typed");
    expect(stored["tavily-api-key"]).toBe("tvly-typed");
    expect(localStorage.getItem("chat-settings")).not.toContain("BSA-kept");
  });

  it("an envelope holding a key is cleaned at hydration; without a credential store the key stays in memory only", async () => {
    localStorage.setItem(
      "chat-settings",
      JSON.stringify({ state: { settings: { tavilyApiKey: "tvly-leaked" }, personas: [], activePersonaId: "x" }, version: 23 }),
    );
    const store = await loadStore();
    await tick();
    expect(store.getState().settings.tavilyApiKey).toBe("tvly-leaked");
    expect(localStorage.getItem("chat-settings")).not.toContain("tvly-leaked");
  });
});

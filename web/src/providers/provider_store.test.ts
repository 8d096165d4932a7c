import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";

// Each case loads the store afresh; the first load compiles the module tree,
// which is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });
beforeAll(async () => {
  await import("../providers/index");
});

let shell: FakeShell | null = null;

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The settings store reads its own search keys at load; these are the providers' calls.
const keyCalls = (fake: FakeShell) => fake.calls.filter((call) => !String(call.args.account ?? "").endsWith("-api-key"));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function load(stored?: unknown) {
  if (stored !== undefined) localStorage.setItem("kh-providers", JSON.stringify(stored));
  const providers = await import("./index");
  return providers;
}

// A credential store kept in a map, answered by the scripted bridge.
function keychain(initial: Record<string, string> = {}, failing: Set<string> = new Set()) {
  const values = new Map(Object.entries(initial));
  const guard = (name: string, handler: Handler): Handler => (args) => {
    if (failing.has(name)) throw `Command ${name} failed`;
    return handler(args);
  };
  const handlers: Record<string, Handler> = {
    secret_get: guard("secret_get", ({ account }) => values.get(String(account)) ?? null),
    secret_set: guard("secret_set", ({ account, value }) => void values.set(String(account), String(value))),
    secret_delete: guard("secret_delete", ({ account }) => void values.delete(String(account))),
    secret_park_get: guard("secret_park_get", ({ backendId }) => values.get(String(backendId)) ?? null),
    secret_park_set: guard("secret_park_set", ({ backendId, value }) => void values.set(String(backendId), String(value))),
    secret_park_delete: guard("secret_park_delete", ({ backendId }) => void values.delete(String(backendId))),
  };
  return { values, handlers };
}

describe("loading the provider store", () => {
  it("a fresh profile holds the four default records and persists exactly the four fields", async () => {
    const { useProviderStore } = await load();
    const state = useProviderStore.getState();
    expect(state.providers.openai).toEqual({
      id: "openai",
      name: "Velto Engine",
      enabled: true,
      baseUrl: "http://127.0.0.1:8127/v1",
      apiKey: "",
      isLocal: true,
      managed: true,
    });
    expect(Object.keys(state.providers)).toEqual(["ollama", "openai", "anthropic", "re-durer"]);
    expect(state.providers["re-durer"].baseUrl).toBe("https://velto.example/api/inference/v1");
    state.setHideBackendSelector(true);
    const envelope = JSON.parse(localStorage.getItem("kh-providers")!);
    expect(envelope.version).toBe(2);
    expect(Object.keys(envelope.state).sort()).toEqual(["engineOptedOut", "hideBackendSelector", "openaiEntries", "providers"]);
  });

  it("a version-1 envelope has its entries cleaned and its records merged", async () => {
    const { useProviderStore } = await load({
      version: 1,
      state: {
        providers: {
          openai: {
            id: "openai",
            name: "LM Studio",
            enabled: true,
            baseUrl: "http://localhost:1234/v1",
            isLocal: true,
            managed: false,
            displaced: { name: "BUILT-IN ENGINE", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: false },
          },
          ollama: { id: "ollama", name: "Ollama", enabled: true, disabledByUser: true, baseUrl: "http://localhost:11434", isLocal: true },
        },
        openaiEntries: [
          { entryId: "lab-box", name: "", enabled: "yes", isLocal: true, baseUrl: "http://10.0.0.2:8000/v1" },
          { entryId: "lab-box", name: "again" },
          { entryId: "Bad Id", name: "bad" },
          { entryId: "spare", enabled: true, disabledByUser: false },
        ],
      },
    });
    const state = useProviderStore.getState();
    expect(state.openaiEntries).toEqual([
      { id: "openai", entryId: "lab-box", name: "OpenAI compatible", baseUrl: "http://10.0.0.2:8000/v1", apiKey: "", isLocal: true, enabled: false },
      { id: "openai", entryId: "spare", name: "OpenAI compatible", baseUrl: "", apiKey: "", isLocal: false, enabled: true },
    ]);
    expect(state.providers.openai.displaced?.name).toBe("Velto Engine");
    expect(state.providers.ollama.enabled).toBe(false);
    // No stored flag: the slot is not managed and neither is its displaced record.
    expect(state.engineOptedOut).toBe(true);
    expect(state.providers.anthropic.name).toBe("Anthropic");
  });

  it.each([
    { name: "stored flag wins", stored: { engineOptedOut: false, providers: { openai: { managed: false } } }, optedOut: false },
    { name: "managed displaced record", stored: { providers: { openai: { managed: false, displaced: { managed: true } } } }, optedOut: false },
    { name: "no openai record", stored: { providers: {} }, optedOut: false },
  ])("engineOptedOut: $name", async ({ stored, optedOut }) => {
    const { useProviderStore } = await load({ version: 2, state: stored });
    expect(useProviderStore.getState().engineOptedOut).toBe(optedOut);
  });

  it("keys never reach web storage, nor does a displaced record's key", async () => {
    shell = installFakeShell(keychain().handlers);
    const { useProviderStore } = await load();
    const store = useProviderStore.getState();
    store.setProviderApiKey("anthropic", "sk-ant-secret-1");
    store.setProviderConfig("openai", { displaced: { name: "x", baseUrl: "http://h/v1", isLocal: false, managed: false, apiKey: "sk-displaced" } });
    const id = store.addOpenAIEntry({ name: "Lab", baseUrl: "http://10.0.0.2/v1", isLocal: true });
    useProviderStore.getState().setOpenAIEntryApiKey(id, "sk-entry-secret");
    await flush();
    const text = localStorage.getItem("kh-providers")!;
    expect(text).not.toMatch(/sk-/);
    expect(useProviderStore.getState().getProviderApiKey("anthropic")).toBe("sk-ant-secret-1");
    expect(useProviderStore.getState().getOpenAIEntryApiKey(id)).toBe("sk-entry-secret");
  });
});

describe("model keys and entry ids", () => {
  it.each([
    { key: "openai:lab-box::qwen3:8b", providerId: "openai", entryId: "lab-box", modelId: "qwen3:8b", qualified: "openai:lab-box" },
    { key: "openai:Lab::m", providerId: "openai:Lab", entryId: undefined, modelId: "m", qualified: "openai:Lab" },
    { key: "anthropic::claude-haiku-4-5-20251001", providerId: "anthropic", entryId: undefined, modelId: "claude-haiku-4-5-20251001", qualified: "anthropic" },
    { key: "a::b::c", providerId: "ollama", entryId: undefined, modelId: "a::b::c", qualified: "ollama" },
    { key: "llama3:8b", providerId: "ollama", entryId: undefined, modelId: "llama3:8b", qualified: "ollama" },
  ])("$key", async ({ key, providerId, entryId, modelId, qualified }) => {
    const { parseModelKey, providerIdOfKey, composeModelKey } = await load();
    expect(parseModelKey(key)).toEqual(entryId ? { providerId, entryId, modelId } : { providerId, modelId });
    expect(providerIdOfKey(key)).toBe(qualified);
    if (providerId === "ollama" || entryId || providerId === "anthropic") expect(composeModelKey(providerId, modelId, entryId)).toBe(key);
  });

  it("names an unknown provider or a missing entry as not configured", async () => {
    const { getProviderConfig, providerIdOfKey } = await load();
    expect(() => getProviderConfig(providerIdOfKey("openai:Lab::m"))).toThrow("Provider not configured: openai:Lab");
    expect(() => getProviderConfig(providerIdOfKey("openai:gone::m"))).toThrow("Provider not configured: openai:gone");
    expect(getProviderConfig("anthropic").name).toBe("Anthropic");
  });

  it("new entry ids follow the name and stay valid and distinct", async () => {
    const { useProviderStore, isValidEntryId } = await load();
    const names = ["My LAN Box!", "", "---", "A very long server name that goes on and on", "My LAN Box!"];
    const ids = names.map((name) => useProviderStore.getState().addOpenAIEntry({ name, baseUrl: "http://x/v1", isLocal: false }));
    expect(ids[0]).toMatch(/^my-lan-box-[0-9a-f]{4}$/);
    expect(ids[1]).toMatch(/^backend-[0-9a-f]{4}$/);
    expect(ids[2]).toMatch(/^backend-[0-9a-f]{4}$/);
    expect(ids[3]).toMatch(/^a-very-long-server-name-[0-9a-f]{4}$/);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(isValidEntryId(id)).toBe(true);
    const entry = useProviderStore.getState().openaiEntries[1];
    expect(entry).toMatchObject({ name: "OpenAI compatible", enabled: true, apiKey: "" });
  });

  it("lists the 25 presets in order, the first fifteen local", async () => {
    const { PROVIDER_PRESETS } = await load();
    expect(PROVIDER_PRESETS.map((preset) => preset.id)).toEqual([
      "builtin", "ollama", "lmstudio", "vllm", "llamacpp", "litellm", "koboldcpp", "oobabooga", "localai", "jan", "tabbyapi",
      "gpt4all", "aphrodite", "sglang", "tgi", "openrouter", "groq", "together", "deepseek", "mistral", "openai", "gemini",
      "xai", "custom-openai", "anthropic",
    ]);
    expect(PROVIDER_PRESETS.map((preset) => preset.isLocal).lastIndexOf(true)).toBe(14);
    expect(PROVIDER_PRESETS.slice(0, 15).every((preset) => preset.isLocal)).toBe(true);
    const custom = PROVIDER_PRESETS.find((preset) => preset.id === "custom-openai")!;
    expect(custom).toMatchObject({ baseUrl: "", isLocal: false });
    expect(PROVIDER_PRESETS.filter((preset) => !preset.isLocal && preset.id !== "custom-openai").every((preset) => preset.placeholder)).toBe(true);
    expect(PROVIDER_PRESETS.find((preset) => preset.id === "gemini")!.baseUrl).toMatch(/\/v1beta\/openai$/);
  });
});

describe("keys in the credential store", () => {
  it("hydration reads the three accounts and the parked entry keys", async () => {
    const chain = keychain({ anthropic: "sk-ant-1", openai: "sk-open-1" });
    shell = installFakeShell(chain.handlers);
    const { useProviderStore, hydrateProviderKeys } = await load({
      version: 2,
      state: { openaiEntries: [{ entryId: "lab", name: "Lab", enabled: true }] },
    });
    chain.values.set("entry-lab", "sk-lab-1");
    await hydrateProviderKeys();
    const state = useProviderStore.getState();
    expect(state.getProviderApiKey("anthropic")).toBe("sk-ant-1");
    expect(state.getProviderApiKey("openai")).toBe("sk-open-1");
    expect(state.getOpenAIEntryApiKey("lab")).toBe("sk-lab-1");
    expect(keyCalls(shell).map((call) => [call.cmd, call.args.account ?? call.args.backendId])).toEqual([
      ["secret_get", "ollama"],
      ["secret_get", "openai"],
      ["secret_get", "anthropic"],
      ["secret_park_get", "entry-lab"],
    ]);
  });

  it("a key found in an older web storage moves to the credential store and out of web storage", async () => {
    const chain = keychain();
    shell = installFakeShell(chain.handlers);
    const { useProviderStore, hydrateProviderKeys } = await load({
      version: 2,
      state: { providers: { anthropic: { apiKey: "sk-ant-old" } }, openaiEntries: [{ entryId: "lab", apiKey: "sk-lab-old" }] },
    });
    await flush();
    expect(localStorage.getItem("kh-providers")).not.toMatch(/sk-/);
    await hydrateProviderKeys();
    expect(chain.values.get("anthropic")).toBe("sk-ant-old");
    expect(chain.values.get("entry-lab")).toBe("sk-lab-old");
    expect(useProviderStore.getState().getProviderApiKey("anthropic")).toBe("sk-ant-old");
  });

  it("the boot sequence's hydration step reads the keys", async () => {
    shell = installFakeShell(keychain({ anthropic: "sk-ant-boot" }).handlers);
    const { useProviderStore } = await load();
    const { raceProviderHydration } = await import("../boot/hydration");
    await raceProviderHydration();
    expect(useProviderStore.getState().getProviderApiKey("anthropic")).toBe("sk-ant-boot");
  });

  it("a failing first read leaves everything unchanged", async () => {
    const chain = keychain({ anthropic: "sk-ant-1" }, new Set(["secret_get"]));
    shell = installFakeShell(chain.handlers);
    const { useProviderStore, hydrateProviderKeys } = await load();
    const before = useProviderStore.getState().providers;
    await hydrateProviderKeys();
    expect(useProviderStore.getState().providers).toBe(before);
    expect(keyCalls(shell).map((call) => call.cmd)).toEqual(["secret_get"]);
  });

  it("a key the store refuses is kept in memory and the user is told once", async () => {
    shell = installFakeShell(keychain({}, new Set(["secret_set", "secret_park_set"])).handlers);
    const { useProviderStore, onKeyStorageNotice, KEY_IN_MEMORY_NOTICE } = await load();
    const notices: string[] = [];
    onKeyStorageNotice((text) => notices.push(text));
    useProviderStore.getState().setProviderApiKey("anthropic", "sk-ant-2");
    useProviderStore.getState().setProviderApiKey("openai", "sk-open-2");
    await flush();
    expect(useProviderStore.getState().getProviderApiKey("anthropic")).toBe("sk-ant-2");
    expect(notices).toEqual([KEY_IN_MEMORY_NOTICE]);
    expect(localStorage.getItem("kh-providers")).not.toMatch(/sk-/);
  });

  it("writes, resets and removals reach the store through the bridge", async () => {
    const chain = keychain();
    shell = installFakeShell(chain.handlers);
    const { useProviderStore } = await load();
    const store = useProviderStore.getState();
    store.setProviderApiKey("anthropic", "sk-ant-3");
    const id = store.addOpenAIEntry({ name: "Lab", baseUrl: "http://10.0.0.9/v1", isLocal: true });
    useProviderStore.getState().setOpenAIEntryApiKey(id, "sk-lab-3");
    await flush();
    expect(chain.values.get("anthropic")).toBe("sk-ant-3");
    expect(chain.values.get("entry-" + id)).toBe("sk-lab-3");
    useProviderStore.getState().resetProvider("anthropic");
    useProviderStore.getState().removeOpenAIEntry(id);
    await flush();
    expect(chain.values.size).toBe(0);
    expect(useProviderStore.getState().getProviderApiKey("anthropic")).toBe("");
  });

  it("every configuration or key change clears the client cache, keyed by id, entry, base and key start", async () => {
    const { useProviderStore, onProviderConfigChanged, clientCacheKey } = await load();
    const changed = vi.fn();
    onProviderConfigChanged(changed);
    const store = useProviderStore.getState();
    store.setProviderConfig("ollama", { baseUrl: "http://10.0.0.3:11434" });
    store.setProviderApiKey("anthropic", "sk-ant-abcdefgh-rest");
    store.addOpenAIEntry({ name: "Lab", baseUrl: "http://l/v1", isLocal: true });
    store.setHideBackendSelector(true);
    expect(changed).toHaveBeenCalledTimes(3);
    const state = useProviderStore.getState();
    expect(clientCacheKey(state.providers.anthropic)).toBe("anthropic::https://api.anthropic.com:sk-ant-a");
    const entry = state.openaiEntries[0];
    expect(clientCacheKey(entry)).toBe(`openai:${entry.entryId}:http://l/v1:`);
  });
});

describe("switch-off notices and the engine slot", () => {
  it("reports providers still off a microtask later, entries as openai:<id>", async () => {
    const { useProviderStore, onProvidersSwitchedOff } = await load();
    const heard: string[][] = [];
    onProvidersSwitchedOff((ids) => heard.push(ids));
    const store = useProviderStore.getState();
    const lab = store.addOpenAIEntry({ name: "Lab", baseUrl: "http://l/v1", isLocal: true });
    const spare = useProviderStore.getState().addOpenAIEntry({ name: "Spare", baseUrl: "http://s/v1", isLocal: true });
    useProviderStore.getState().setProviderConfig("ollama", { enabled: true });
    await flush();
    useProviderStore.getState().setProviderConfig("ollama", { enabled: false });
    useProviderStore.getState().setProviderConfig("ollama", { enabled: true });
    useProviderStore.getState().removeOpenAIEntry(lab);
    useProviderStore.getState().updateOpenAIEntry(spare, { enabled: false });
    await flush();
    expect(heard).toEqual([[`openai:${lab}`], [`openai:${spare}`]]);
  });

  it("a quick switch back keeps the engine; leaving it releases it once after 30 s", async () => {
    vi.useFakeTimers();
    const released: unknown[] = [];
    shell = installFakeShell({ stop_bundled_engine: () => void released.push(1) });
    const { useProviderStore, onEngineDisplaced, onEngineRegained, takeSlot, swapBack } = await load();
    const displaced: string[] = [];
    const regained = vi.fn();
    onEngineDisplaced((name) => displaced.push(name));
    onEngineRegained(regained);
    const lmStudio = { name: "LM Studio", baseUrl: "http://localhost:1234/v1", isLocal: true, managed: false };
    const setSlot = (slot: ReturnType<typeof takeSlot>) => useProviderStore.getState().setProviderConfig("openai", slot);

    setSlot(takeSlot(useProviderStore.getState().providers.openai, lmStudio));
    expect(useProviderStore.getState().providers.openai.displaced?.name).toBe("Velto Engine");
    await vi.advanceTimersByTimeAsync(20_000);
    setSlot(swapBack(useProviderStore.getState().providers.openai)!);
    expect(useProviderStore.getState().providers.openai).toMatchObject({ managed: true, enabled: true, name: "Velto Engine" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(released).toEqual([]);

    setSlot(takeSlot(useProviderStore.getState().providers.openai, lmStudio));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(released).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toEqual([1]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(released).toEqual([1]);
    expect(displaced).toEqual(["LM Studio", "LM Studio"]);
    expect(regained).not.toHaveBeenCalled();

    setSlot(swapBack(useProviderStore.getState().providers.openai)!);
    expect(regained).toHaveBeenCalledTimes(1);
  });

  it("outside the desktop shell nothing is released", async () => {
    vi.useFakeTimers();
    const lines: string[] = [];
    vi.spyOn(console, "error").mockImplementation((line) => void lines.push(String(line)));
    vi.spyOn(console, "log").mockImplementation((line) => void lines.push(String(line)));
    const { useProviderStore } = await load();
    useProviderStore.getState().setProviderConfig("openai", { managed: false, name: "vLLM", baseUrl: "http://localhost:8000/v1" });
    await vi.advanceTimersByTimeAsync(31_000);
    expect(lines.filter((line) => line.includes("[builtin-slot]"))).toEqual([]);
  });

  it("reset keeps keys and the cloud switch, disables enabled entries and clears the opt-out", async () => {
    shell = installFakeShell(keychain().handlers);
    const { useProviderStore } = await load();
    const store = useProviderStore.getState();
    store.setProviderApiKey("anthropic", "sk-ant-keep");
    store.setProviderConfig("anthropic", { enabled: true, baseUrl: "https://other.example" });
    store.setProviderConfig("re-durer", { enabled: true });
    store.setProviderConfig("openai", { managed: false, name: "vLLM" });
    store.setEngineOptedOut(true);
    const on = store.addOpenAIEntry({ name: "On", baseUrl: "http://o/v1", isLocal: true });
    const off = useProviderStore.getState().addOpenAIEntry({ name: "Off", baseUrl: "http://f/v1", isLocal: true });
    useProviderStore.getState().updateOpenAIEntry(off, { enabled: false });
    useProviderStore.getState().resetProvidersToDefaults();
    const state = useProviderStore.getState();
    expect(state.providers.anthropic).toMatchObject({ apiKey: "sk-ant-keep", enabled: false, baseUrl: "https://api.anthropic.com" });
    expect(state.providers["re-durer"].enabled).toBe(true);
    expect(state.providers.openai).toMatchObject({ managed: true, name: "Velto Engine" });
    expect(state.engineOptedOut).toBe(false);
    expect(state.openaiEntries.find((entry) => entry.entryId === on)).toMatchObject({ enabled: false, disabledByUser: true });
    expect(state.openaiEntries.find((entry) => entry.entryId === off)?.disabledByUser).toBeUndefined();
  });

  it("switching a provider back on survives the next load", async () => {
    const { useProviderStore } = await load();
    const id = useProviderStore.getState().addOpenAIEntry({ name: "Lab", baseUrl: "http://l/v1", isLocal: true });
    useProviderStore.getState().setProviderConfig("ollama", { enabled: false, disabledByUser: true });
    useProviderStore.getState().updateOpenAIEntry(id, { enabled: false, disabledByUser: true });
    useProviderStore.getState().setProviderConfig("ollama", { enabled: true });
    useProviderStore.getState().updateOpenAIEntry(id, { enabled: true });
    vi.resetModules();
    const reloaded = (await import("./index")).useProviderStore.getState();
    expect(reloaded.providers.ollama.enabled).toBe(true);
    expect(reloaded.openaiEntries[0].enabled).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { PROVIDER_PRESETS, useProviderStore, type DisplacedServer, type ProviderConfig } from "../../providers";
import { resetProviderStoreForTests } from "../../providers/provider_store";
import { resetEngineReleaseForTests } from "../../providers/engine_release";
import {
  applyPreset,
  occupantLosingKey,
  parkOccupantKey,
  removeSlotOccupant,
  runSideBySide,
  setProviderEnabled,
  swapSlotBack,
} from "./slot_actions";

const preset = (id: string) => PROVIDER_PRESETS.find((candidate) => candidate.id === id)!;
const ENGINE: DisplacedServer = { name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true, apiKey: "" };
const LM = { name: "LM Studio", baseUrl: "http://localhost:1234/v1", isLocal: true, managed: false };
const VLLM = { name: "vLLM", baseUrl: "http://localhost:8000/v1", isLocal: true, managed: false };

let shell: FakeShell;
let keychain: Map<string, string>;

// A credential store in a map; `down` makes every call fail as an unavailable keychain does.
function installKeychain(down = false): void {
  keychain = new Map();
  const guard = (handler: Handler): Handler => (args) => {
    if (down) throw "keychain unavailable (no Secret Service)";
    return handler(args);
  };
  shell = installFakeShell({
    secret_get: guard(({ account }) => keychain.get(String(account)) ?? null),
    secret_set: guard(({ account, value }) => void keychain.set(String(account), String(value))),
    secret_delete: guard(({ account }) => void keychain.delete(String(account))),
    secret_park_get: guard(({ backendId }) => keychain.get("park:" + backendId) ?? null),
    secret_park_set: guard(({ backendId, value }) => void keychain.set("park:" + backendId, String(value))),
    secret_park_delete: guard(({ backendId }) => void keychain.delete("park:" + backendId)),
    stop_bundled_engine: () => null,
    log_write: () => null,
  });
}

function setSlot(slot: Partial<ProviderConfig>): void {
  const current = useProviderStore.getState().providers;
  useProviderStore.setState({ providers: { ...current, openai: { ...current.openai, ...slot } } });
}
const slot = () => useProviderStore.getState().providers.openai;
const entries = () => useProviderStore.getState().openaiEntries;

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetProviderStoreForTests();
  installKeychain();
});
afterEach(() => {
  shell.uninstall();
  resetBridgeForTests();
  resetEngineReleaseForTests();
  vi.restoreAllMocks();
});

describe("placing a preset", () => {
  it("LM Studio while the engine holds the slot becomes an entry; the engine stays", () => {
    const card = applyPreset(preset("lmstudio"));
    expect(entries()).toMatchObject([{ name: "LM Studio", baseUrl: LM.baseUrl, isLocal: true, enabled: true }]);
    expect(card).toBe("openai:" + entries()[0].entryId);
    expect(slot()).toMatchObject({ managed: true, enabled: true, name: "Velto Engine" });
  });

  it("an existing switched-off entry at the address is switched on, not doubled", () => {
    applyPreset(preset("lmstudio"));
    useProviderStore.getState().updateOpenAIEntry(entries()[0].entryId, { enabled: false, disabledByUser: true });
    applyPreset(preset("lmstudio"));
    expect(entries()).toHaveLength(1);
    expect(entries()[0]).toMatchObject({ enabled: true });
    expect(entries()[0].disabledByUser).toBeFalsy();
  });

  it("the engine taking the slot back clears the slot's key and keeps the old server waiting with it", () => {
    setSlot({ ...LM, apiKey: "sk-lm" });
    expect(occupantLosingKey(preset("builtin"))?.name).toBe("LM Studio");
    expect(occupantLosingKey(preset("lmstudio"))).toBeNull();
    applyPreset(preset("builtin"));
    expect(slot()).toMatchObject({ managed: true, enabled: true, apiKey: "" });
    expect(slot().displaced).toMatchObject({ name: "LM Studio", apiKey: "sk-lm" });
  });

  it.each([
    ["a working keychain parks the key", false, true],
    ["without a keychain the key cannot be parked", true, false],
  ])("%s", async (_name, down, parked) => {
    shell.uninstall();
    installKeychain(down);
    setSlot({ ...LM, apiKey: "sk-lm" });
    expect(await parkOccupantKey(slot())).toBe(parked);
    expect(keychain.get("park:lm-studio")).toBe(parked ? "sk-lm" : undefined);
  });
});

describe("handing the slot over", () => {
  it("switching off a server that took the slot from the engine gives the engine the slot back and parks the key", async () => {
    setSlot({ ...LM, apiKey: "sk-lm", displaced: ENGINE });
    expect(await setProviderEnabled("openai", false)).toBe("openai");
    expect(slot()).toMatchObject({ managed: true, enabled: true, apiKey: "" });
    expect(slot().displaced).toMatchObject({ name: "LM Studio", disabledByUser: true });
    expect(keychain.get("park:lm-studio")).toBe("sk-lm");

    // "Enable" on the standby card: LM Studio is back, its parked key too (read once).
    await swapSlotBack();
    expect(slot()).toMatchObject({ name: "LM Studio", enabled: true, apiKey: "sk-lm" });
    expect(slot().displaced).toMatchObject({ name: "Velto Engine", managed: true });
    expect(keychain.has("park:lm-studio")).toBe(false);
    expect(keychain.get("openai")).toBe("sk-lm");
  });

  it("switching off the slot when the waiting server was switched off by the user only switches it off", async () => {
    setSlot({ ...LM, displaced: { ...ENGINE, disabledByUser: true } });
    expect(await setProviderEnabled("openai", false)).toBeNull();
    expect(slot()).toMatchObject({ name: "LM Studio", enabled: false, disabledByUser: true });
  });

  it("removing the occupant returns the slot to the waiting server with its parked key", async () => {
    keychain.set("park:lm-studio", "sk-parked");
    setSlot({ ...VLLM, apiKey: "sk-v", displaced: { ...LM, apiKey: "sk-carried" } });
    await removeSlotOccupant();
    expect(slot()).toMatchObject({ name: "LM Studio", enabled: true, apiKey: "sk-parked" });
    expect(slot().displaced).toBeUndefined();
    expect(keychain.has("park:lm-studio")).toBe(false);
  });

  it("without a parked key the waiting server's carried key comes back", async () => {
    setSlot({ ...VLLM, apiKey: "sk-v", displaced: { ...LM, apiKey: "sk-carried" } });
    await removeSlotOccupant();
    expect(slot()).toMatchObject({ name: "LM Studio", apiKey: "sk-carried" });
  });
});

describe("running side by side", () => {
  it("beside the engine: the occupant moves to an entry with its key, the engine gets the slot", async () => {
    setSlot({ ...LM, enabled: false, disabledByUser: true, apiKey: "sk-lm", displaced: ENGINE });
    const card = await runSideBySide();
    expect(entries()).toMatchObject([{ name: "LM Studio", baseUrl: LM.baseUrl, apiKey: "sk-lm", enabled: false, disabledByUser: true }]);
    expect(card).toBe("openai:" + entries()[0].entryId);
    expect(slot()).toMatchObject({ managed: true, enabled: true, name: "Velto Engine" });
    expect(slot().displaced).toBeUndefined();
    expect(keychain.get("park:entry-" + entries()[0].entryId)).toBe("sk-lm");
  });

  it("another waiting server moves to an entry with its key; the occupant keeps the slot", async () => {
    keychain.set("park:lm-studio", "sk-parked");
    setSlot({ ...ENGINE, enabled: true, displaced: { ...LM, apiKey: "sk-carried" } });
    await runSideBySide();
    expect(entries()).toMatchObject([{ name: "LM Studio", apiKey: "sk-parked", enabled: true }]);
    expect(slot()).toMatchObject({ managed: true });
    expect(slot().displaced).toBeUndefined();
  });

  it("an entry already at the waiting server's address is switched on and reused", async () => {
    applyPreset(preset("lmstudio"));
    const entryId = entries()[0].entryId;
    useProviderStore.getState().updateOpenAIEntry(entryId, { enabled: false, disabledByUser: true });
    setSlot({ displaced: { ...LM, apiKey: "" } });
    expect(await runSideBySide()).toBe("openai:" + entryId);
    expect(entries()).toHaveLength(1);
    expect(entries()[0].enabled).toBe(true);
  });
});

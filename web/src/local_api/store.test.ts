import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

const TOKEN = "a".repeat(64);
let shell: FakeShell | null = null;

// The backend's local API commands over a credential store held in a map
// (or one that refuses every call).
function backend(keychainWorks: boolean) {
  const entries = new Map<string, string>();
  const refuse = () => {
    throw new Error("keychain unavailable: no Secret Service on the session bus");
  };
  let running = false;
  shell = installFakeShell({
    ...(keychainWorks
      ? {
          secret_get: ({ account }) => entries.get(String(account)) ?? null,
          secret_set: ({ account, value }) => void entries.set(String(account), String(value)),
          secret_delete: ({ account }) => void entries.delete(String(account)),
        }
      : { secret_get: refuse, secret_set: refuse, secret_delete: refuse }),
    local_api_new_token: () => TOKEN,
    start_local_api: ({ port, token }) => {
      if (!String(token).trim()) throw "The local API needs a token before it can start. Generate one in Settings.";
      running = true;
      return { running: true, address: `127.0.0.1:${port}`, reach: "localhost", baseUrl: `http://127.0.0.1:${port}/v1` };
    },
    stop_local_api: () => {
      running = false;
      return { running: false };
    },
    local_api_status: () => (running ? { running: true, address: "127.0.0.1:8129" } : { running: false }),
  });
  return entries;
}

async function load() {
  const store = await import("./store");
  const hooks = await import("../providers/hooks");
  const notices: string[] = [];
  hooks.onKeyStorageNotice((text) => notices.push(text));
  await Promise.resolve();
  return { ...store, notices };
}

const envelopeText = () => localStorage.getItem("kh-local-api") ?? "";

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("the local API token", () => {
  it("a generated token goes to the credential store and never to web storage", async () => {
    const entries = backend(true);
    const { useLocalApiStore, hydrateLocalApiToken, notices } = await load();
    await hydrateLocalApiToken();
    await useLocalApiStore.getState().neuesToken();
    useLocalApiStore.getState().setCors("http://localhost:3000");
    expect(useLocalApiStore.getState().token).toBe(TOKEN);
    expect(entries.get("local-api-token")).toBe(TOKEN);
    expect(JSON.parse(envelopeText()).state).toEqual({ port: 8129, lan: false, corsOrigins: ["http://localhost:3000"] });
    expect(envelopeText()).not.toContain(TOKEN);
    expect(notices).toEqual([]);
  });

  it("without a credential store the token lasts for this run, and the user hears so once", async () => {
    backend(false);
    const { useLocalApiStore, hydrateLocalApiToken, notices } = await load();
    const { KEY_IN_MEMORY_NOTICE } = await import("../providers/hooks");
    await hydrateLocalApiToken();
    await useLocalApiStore.getState().neuesToken();
    await useLocalApiStore.getState().neuesToken();
    expect(useLocalApiStore.getState()).toMatchObject({ token: TOKEN, tokenInMemory: true });
    expect(notices).toEqual([KEY_IN_MEMORY_NOTICE]);
    expect(envelopeText()).not.toContain(TOKEN);
  });

  it("an older envelope's token moves to the credential store and leaves web storage", async () => {
    localStorage.setItem("kh-local-api", JSON.stringify({ state: { port: 9000, lan: true, token: TOKEN, corsOrigins: ["http://a.example"] }, version: 0 }));
    const entries = backend(true);
    const { useLocalApiStore, hydrateLocalApiToken } = await load();
    await vi.waitFor(() => expect(envelopeText()).not.toContain(TOKEN));
    expect(JSON.parse(envelopeText()).state).toEqual({ port: 9000, lan: true, corsOrigins: ["http://a.example"] });
    await hydrateLocalApiToken();
    expect(entries.get("local-api-token")).toBe(TOKEN);
    expect(useLocalApiStore.getState().token).toBe(TOKEN);
  });
});

describe("starting and stopping", () => {
  it("refuses to start without a token or on a taken port, and calls nothing", async () => {
    backend(true);
    const { useLocalApiStore } = await load();
    await useLocalApiStore.getState().starten();
    expect(useLocalApiStore.getState().fehler).toBe("The API will not start without a token. Generate one first.");
    await useLocalApiStore.getState().neuesToken();
    useLocalApiStore.getState().setPort(11435);
    await useLocalApiStore.getState().starten();
    expect(useLocalApiStore.getState()).toMatchObject({ laeuft: false, fehler: "Port 11435 belongs to the Remote Access server for your phone." });
    expect(shell!.calls.some((call) => call.cmd === "start_local_api")).toBe(false);
  });

  it("starts with the stored choices, and a stop keeps port, reach, origins and token", async () => {
    backend(true);
    const { useLocalApiStore } = await load();
    const store = useLocalApiStore.getState();
    await store.neuesToken();
    store.setPort(9123);
    store.setLan(true);
    store.setCors("http://localhost:3000");
    await useLocalApiStore.getState().starten();
    expect(shell!.calls.find((call) => call.cmd === "start_local_api")?.args).toEqual({
      port: 9123,
      lan: true,
      token: TOKEN,
      corsOrigins: ["http://localhost:3000"],
    });
    expect(useLocalApiStore.getState()).toMatchObject({ laeuft: true, adresse: "127.0.0.1:9123", fehler: null });

    await useLocalApiStore.getState().stoppen();
    expect(useLocalApiStore.getState()).toMatchObject({
      laeuft: false,
      port: 9123,
      lan: true,
      corsOrigins: ["http://localhost:3000"],
      token: TOKEN,
    });
  });

  it("a status that cannot be read counts as stopped", async () => {
    backend(true);
    const { useLocalApiStore } = await load();
    useLocalApiStore.setState({ laeuft: true, adresse: "127.0.0.1:8129" });
    shell!.handlers.local_api_status = () => {
      throw "local_api_status is not available in this version yet.";
    };
    await useLocalApiStore.getState().auffrischen();
    expect(useLocalApiStore.getState()).toMatchObject({ laeuft: false, adresse: null });
  });
});

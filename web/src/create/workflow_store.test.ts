import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

const KEY = "0123456789abcdef0123456789abcdef";
let shell: FakeShell | null = null;

// A credential store held in a map, or one that refuses every call.
function keychain(works: boolean) {
  const entries = new Map<string, string>();
  const refuse = () => {
    throw new Error("keychain unavailable: no Secret Service on the session bus");
  };
  shell = installFakeShell(
    works
      ? {
          secret_get: ({ account }) => entries.get(String(account)) ?? null,
          secret_set: ({ account, value }) => void entries.set(String(account), String(value)),
          secret_delete: ({ account }) => void entries.delete(String(account)),
        }
      : { secret_get: refuse, secret_set: refuse, secret_delete: refuse },
  );
  return entries;
}

async function load() {
  const store = await import("./workflow_store");
  const hooks = await import("../providers/hooks");
  const notices: string[] = [];
  hooks.onKeyStorageNotice((text) => notices.push(text));
  await Promise.resolve();
  return { ...store, notices };
}

const envelope = () => JSON.parse(localStorage.getItem("workflow-store") ?? "null");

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

describe("the CivitAI key", () => {
  it("lives in the credential store, trimmed, and Remove deletes the account", async () => {
    const entries = keychain(true);
    const { useWorkflowStore, hydrateCivitaiApiKey, notices } = await load();
    await hydrateCivitaiApiKey();
    await useWorkflowStore.getState().setCivitaiApiKey(`  ${KEY}\n`);
    expect(useWorkflowStore.getState().civitaiApiKey).toBe(KEY);
    expect(entries.get("civitai-api-key")).toBe(KEY);
    expect(JSON.stringify(envelope())).not.toContain(KEY);

    await useWorkflowStore.getState().setCivitaiApiKey("");
    expect(entries.has("civitai-api-key")).toBe(false);
    expect(notices).toEqual([]);
  });

  it("a stored key replaces the one in memory", async () => {
    const entries = keychain(true);
    entries.set("civitai-api-key", KEY);
    const { useWorkflowStore, hydrateCivitaiApiKey } = await load();
    useWorkflowStore.setState({ civitaiApiKey: "typed-before" });
    await hydrateCivitaiApiKey();
    expect(useWorkflowStore.getState().civitaiApiKey).toBe(KEY);
  });

  it("without a credential store it lasts for this run only, and the user hears so once", async () => {
    keychain(false);
    const { useWorkflowStore, hydrateCivitaiApiKey, notices, CIVITAI_KEY_ACCOUNT } = await load();
    await hydrateCivitaiApiKey();
    await useWorkflowStore.getState().setCivitaiApiKey(KEY);
    await useWorkflowStore.getState().setCivitaiApiKey(KEY + "2");
    expect(useWorkflowStore.getState().civitaiApiKey).toBe(KEY + "2");
    expect(localStorage.getItem("workflow-store") ?? "").not.toContain(KEY);
    expect(notices).toEqual(["The key could not be saved in the system keychain, so it lasts only until Velto AI closes."]);
    expect(shell!.calls.filter((call) => call.cmd === "secret_set")).toEqual([]);
    expect(CIVITAI_KEY_ACCOUNT).toBe("civitai-api-key");
  });

  it.each([
    { name: "to the credential store", works: true, notices: 0 },
    { name: "to memory when the credential store refuses", works: false, notices: 1 },
  ])("an older envelope's key is moved $name and the envelope rewritten without it", async ({ works, notices: count }) => {
    localStorage.setItem("workflow-store", JSON.stringify({ state: { civitaiApiKey: KEY, civitaiHost: "mirror.example" }, version: 3 }));
    const entries = keychain(works);
    const { useWorkflowStore, hydrateCivitaiApiKey, notices } = await load();
    await vi.waitFor(() => expect(envelope()?.state).toMatchObject({ civitaiHost: "mirror.example" }));
    expect(envelope().state).not.toHaveProperty("civitaiApiKey");
    expect(useWorkflowStore.getState().civitaiApiKey).toBe(KEY);

    await hydrateCivitaiApiKey();
    expect(useWorkflowStore.getState().civitaiApiKey).toBe(KEY);
    expect(entries.get("civitai-api-key")).toBe(works ? KEY : undefined);
    expect(notices).toHaveLength(count);
    expect(localStorage.getItem("workflow-store")).not.toContain(KEY);
  });
});

describe("the CivitAI host", () => {
  it.each([
    { typed: "https://civitai.com/", host: "civitai.com" },
    { typed: "  http://mirror.example/api/ ", host: "mirror.example/api" },
    { typed: "mirror.example", host: "mirror.example" },
    { typed: "   ", host: "civitai.com" },
  ])("$typed → $host", async ({ typed, host }) => {
    const { useWorkflowStore } = await load();
    useWorkflowStore.getState().setCivitaiHost(typed);
    expect(useWorkflowStore.getState().civitaiHost).toBe(host);
    expect(envelope()?.state.civitaiHost).toBe(host);
  });
});

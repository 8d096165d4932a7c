import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { useProviderStore, type OpenAIEntry, type ProviderConfig } from "../../providers";
import { resetEngineReleaseForTests } from "../../providers/engine_release";
import { KEY_IN_MEMORY_NOTICE, resetProviderHooksForTests } from "../../providers/hooks";
import { resetProviderStoreForTests } from "../../providers/provider_store";
import { useSettingsStore } from "../../stores/settings_store";
import { startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { NO_CHAT_MODEL_TEXT } from "../providers/engine_link";
import { resetEngineNoticeForTests } from "../providers/ProviderNotices";
import { KEY_SAVED_TEXT } from "../providers/texts";
import { ProvidersSection } from "./providers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", {
    empty: { "/v1/models": { steps: [{ json: { object: "list", data: [] } }] } },
    full: { "/v1/models": { steps: [{ json: { object: "list", data: [{ id: "m1" }, { id: "m2" }] } }] } },
  });
});
afterAll(() => server.stop());

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | null = null;

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetProviderStoreForTests();
  resetProviderHooksForTests();
  resetEngineNoticeForTests();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  resetEngineReleaseForTests();
  useSettingsStore.getState().updateSettings({ extraModelIds: {} });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const entry = (entryId: string, baseUrl: string, patch: Partial<OpenAIEntry> = {}): OpenAIEntry => ({
  id: "openai",
  entryId,
  name: entryId,
  baseUrl,
  apiKey: "",
  isLocal: true,
  enabled: true,
  ...patch,
});

function setProviders(slot: Partial<ProviderConfig>, entries: OpenAIEntry[] = []): void {
  const providers = useProviderStore.getState().providers;
  useProviderStore.setState({ providers: { ...providers, openai: { ...providers.openai, ...slot } }, openaiEntries: entries, engineOptedOut: true });
}

const text = () => document.body.textContent ?? "";
const buttons = () => [...document.body.querySelectorAll("button")];
const button = (label: string) => buttons().find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label);
const card = (name: string) => host.querySelector(`[data-card="${name}"]`) as HTMLElement;
const cardButton = (name: string, label: string) => [...card(name).querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const statusOf = (name: string) => card(name).querySelector('[data-testid="provider-status"]')?.textContent ?? "";
const click = (element: Element | undefined) => act(() => void (element as HTMLElement).click());
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));

async function until(check: () => boolean, what: string, limitMs = 8_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; page: ${text()}`);
    await settle();
  }
}

const mount = () => act(() => root.render(<ProvidersSection />));

// The backend bridge as the section uses it; proxied requests reach the stand-in for real.
function desktop(handlers: Record<string, Handler>): void {
  shell = installFakeShell({
    log_write: () => null,
    secret_get: () => null,
    secret_set: () => null,
    secret_delete: () => null,
    secret_park_set: () => null,
    secret_park_get: () => null,
    secret_park_delete: () => null,
    stop_bundled_engine: () => null,
    lmstudio_server_status: () => ({ running: false, lms_present: false }),
    bundled_engine_status: () => ({ running: false, healthy: false, port: 8127, model_path: null, ctx: null }),
    proxy_localhost: async ({ url }) => {
      const response = await fetch(String(url)).catch(() => Promise.reject("error sending request: Connection refused (os error 111)"));
      const body = await response.text();
      if (!response.ok) throw `HTTP ${response.status}: ${body}`;
      return body;
    },
    ...handlers,
  });
}

describe("opening the section", () => {
  it("each enabled entry is checked: no models, models, and nothing answering", async () => {
    setProviders({ enabled: false }, [
      entry("empty", server.base("empty", "/v1")),
      entry("full", server.base("full", "/v1")),
      entry("gone", "http://127.0.0.1:9/v1"),
      entry("off", server.base("full", "/v1"), { enabled: false }),
    ]);
    mount();
    await until(() => statusOf("gone") !== "", "the checks");
    expect(statusOf("empty")).toBe("Reachable, no models");
    expect(card("empty").querySelector('[data-testid="provider-status"]')?.getAttribute("title")).toContain("offers no models");
    expect(statusOf("full")).toBe("Connected");
    expect(statusOf("gone")).toBe("Failed");
    expect(card("off").textContent).toContain("DISABLED");
    expect(text()).not.toContain("No backend");
  });

  it("with every backend off the page says how to start", async () => {
    const providers = useProviderStore.getState().providers;
    useProviderStore.setState({ providers: { ...providers, openai: { ...providers.openai, enabled: false } } });
    mount();
    expect(text()).toContain("No backend is enabled. Press Enable on one above, or add one below, to start chatting.");
    expect(text()).toContain("Switched off. Its models stay in the chat model picker");
  });
});

describe("Add Provider", () => {
  it("a cloud preset asks first: Cancel changes nothing, Continue adds it", async () => {
    mount();
    const before = JSON.stringify(useProviderStore.getState());
    click(button("Add Provider"));
    const rows = [...host.querySelectorAll('[role="menuitem"]')];
    expect(rows.map((row) => row.getAttribute("data-preset"))).toHaveLength(25);
    expect(host.querySelector('[data-preset="builtin"]')?.textContent).toContain("Active");
    click(host.querySelector('[data-preset="openrouter"]')!);
    expect(text()).toContain("Enable Cloud Provider");
    expect(text()).toContain("Cloud providers send your data to external servers.");
    click(button("Cancel"));
    expect(text()).not.toContain("Enable Cloud Provider");
    expect(JSON.stringify(useProviderStore.getState())).toBe(before);

    click(button("Add Provider"));
    click(host.querySelector('[data-preset="openrouter"]')!);
    click(button("Continue"));
    await settle();
    expect(useProviderStore.getState().openaiEntries).toMatchObject([{ name: "OpenRouter", isLocal: false, enabled: true }]);
    // its card opens with a key field for a cloud server
    expect(card("OpenRouter").querySelector('input[type="password"]')?.getAttribute("placeholder")).toBe("sk-or-v1-…");
  });

  it("switching the slot away from a server whose key cannot be parked asks first", async () => {
    desktop({ secret_park_set: () => Promise.reject("keychain unavailable (no Secret Service)") });
    setProviders({ name: "LM Studio", baseUrl: "http://localhost:1234/v1", managed: false, apiKey: "sk-lm" });
    mount();
    click(button("Add Provider"));
    click(host.querySelector('[data-preset="builtin"]')!);
    await until(() => text().includes("API Key Will Be Lost"), "the key warning");
    click(button("Cancel"));
    expect(useProviderStore.getState().providers.openai).toMatchObject({ name: "LM Studio", apiKey: "sk-lm" });

    click(button("Add Provider"));
    click(host.querySelector('[data-preset="builtin"]')!);
    await until(() => text().includes("API Key Will Be Lost"), "the key warning");
    click(button("Switch Anyway"));
    expect(useProviderStore.getState().providers.openai).toMatchObject({ managed: true, apiKey: "" });
    expect(host.querySelector('[data-testid="standby-card"]')?.textContent).toContain("LM Studio");
  });
});

describe("removing an entry", () => {
  it("one click arms Remove for 4 s; a second click within them removes", async () => {
    setProviders({ enabled: false }, [entry("spare", "http://127.0.0.1:9/v1", { enabled: false })]);
    mount();
    vi.useFakeTimers();
    click(cardButton("spare", "Remove"));
    expect(cardButton("spare", "Click again to remove")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(4_000));
    expect(cardButton("spare", "Remove")).toBeTruthy();
    expect(useProviderStore.getState().openaiEntries).toHaveLength(1);

    click(cardButton("spare", "Remove"));
    act(() => void vi.advanceTimersByTime(3_000));
    click(cardButton("spare", "Click again to remove"));
    expect(useProviderStore.getState().openaiEntries).toHaveLength(0);
  });
});

describe("Test and Start Server", () => {
  it("the engine slot with no chat model says why it cannot start", async () => {
    desktop({ list_bundled_models: () => ({ models: [{ name: "nomic-embed.gguf", path: "/m/nomic-embed.gguf" }], dirs: [] }) });
    mount();
    await until(() => statusOf("Velto Engine") === "Not running", "the engine status");
    click(card("Velto Engine").querySelector("[aria-expanded]")!);
    click(cardButton("Velto Engine", "Test"));
    await until(() => text().includes(NO_CHAT_MODEL_TEXT), "the repair reason");
    expect(shell!.calls.some((call) => call.cmd === "start_bundled_engine")).toBe(false);
  });

  it("LM Studio's server is started, looked at every 2 s, and the card tested once it runs", async () => {
    let reads = 0;
    let started = false;
    desktop({
      lmstudio_server_status: () => ({ running: started && ++reads >= 2, lms_present: true }),
      start_lmstudio_server: () => {
        started = true;
        return { status: "starting" };
      },
    });
    setProviders({ name: "LM Studio", baseUrl: server.base("full", "/v1"), managed: false });
    mount();
    await until(() => statusOf("LM Studio") === "Connected", "the first check");
    // Connected: no start offered even though the status says it is not running.
    click(card("LM Studio").querySelector("[aria-expanded]")!);
    expect(cardButton("LM Studio", "Start Server")).toBeUndefined();

    act(() => useProviderStore.getState().setProviderConfig("openai", { baseUrl: "http://127.0.0.1:9/v1" }));
    click(cardButton("LM Studio", "Test"));
    await until(() => statusOf("LM Studio") === "Failed", "the failed test");
    act(() => useProviderStore.getState().setProviderConfig("openai", { baseUrl: server.base("full", "/v1") }));
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    click(cardButton("LM Studio", "Start Server"));
    expect(card("LM Studio").textContent).toContain("Starting…");
    for (let round = 0; round < 3 && statusOf("LM Studio") !== "Connected"; round++) {
      await act(() => vi.advanceTimersByTimeAsync(2_000));
    }
    vi.useRealTimers();
    await until(() => statusOf("LM Studio") === "Connected", "the test after the start");
    expect(reads).toBeGreaterThanOrEqual(2);
    expect(shell!.calls.filter((call) => call.cmd === "start_lmstudio_server")).toHaveLength(1);
  });

  it("a failed start marks the card failed with the reason", async () => {
    desktop({
      lmstudio_server_status: () => ({ running: false, lms_present: true }),
      start_lmstudio_server: () => Promise.reject("LM Studio is not installed (no lms command found)."),
    });
    setProviders({ name: "LM Studio", baseUrl: "http://127.0.0.1:9/v1", managed: false });
    mount();
    await until(() => statusOf("LM Studio") === "Failed", "the first check");
    click(card("LM Studio").querySelector("[aria-expanded]")!);
    await until(() => Boolean(cardButton("LM Studio", "Start Server")), "the start button");
    click(cardButton("LM Studio", "Start Server"));
    await until(() => text().includes("LM Studio is not installed"), "the start failure");
  });
});

describe("model ids the server does not list", () => {
  it("are kept for the server's address when the field is left; an empty text removes them", async () => {
    setProviders({ enabled: false }, [entry("box", "http://Box.Local:8080/v1/")]);
    mount();
    click(card("box").querySelector("[aria-expanded]")!);
    const refreshes = vi.fn();
    window.addEventListener("kh-models-refresh", refreshes);
    const area = card("box").querySelector("textarea")!;
    const type = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, value);
        area.dispatchEvent(new Event("input", { bubbles: true }));
        area.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
      });
    type("qwen3:8b, has space\nqwen3:8b\nllama-3");
    expect(useSettingsStore.getState().settings.extraModelIds).toEqual({ "http://box.local:8080/v1": ["qwen3:8b", "llama-3"] });
    expect(area.value).toBe("qwen3:8b\nllama-3");
    type("  ");
    expect(useSettingsStore.getState().settings.extraModelIds).toEqual({});
    expect(refreshes).toHaveBeenCalledTimes(2);
    window.removeEventListener("kh-models-refresh", refreshes);
  });
});

describe("where a typed key is kept", () => {
  it.each([
    ["a working keychain", () => null, KEY_SAVED_TEXT],
    ["a keychain that refuses", () => Promise.reject("keychain unavailable (no Secret Service)"), KEY_IN_MEMORY_NOTICE],
  ])("%s", async (_name, parkSet, sentence) => {
    desktop({ secret_park_set: parkSet });
    setProviders({ enabled: false }, [entry("remote", "http://127.0.0.1:9/v1", { isLocal: false, name: "Remote" })]);
    mount();
    click(card("Remote").querySelector("[aria-expanded]")!);
    const field = card("Remote").querySelector('input[type="password"]') as HTMLInputElement;
    expect(field.getAttribute("placeholder")).toBe("sk-…");
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field, "sk-remote");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    await until(() => card("Remote").querySelector('[data-testid="key-storage"]')?.textContent === sentence, "the key sentence");
    expect(useProviderStore.getState().openaiEntries[0].apiKey).toBe("sk-remote");
    expect(text()).not.toContain("obfuscation");
  });
});

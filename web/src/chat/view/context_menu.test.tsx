import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useModelStore } from "../../models/model_store";
import { useProviderStore } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { resolveContext } from "../context";
import { modelRow as row, resetContextStateAroundEachTest, scriptBridge } from "../context/context_test_fixture";
import { ContextMenu } from "./ContextMenu";
import { contextChoicePatch, currentContextChoice, type ContextChoice } from "./context_choice";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
vi.setConfig({ testTimeout: 30_000 });

resetContextStateAroundEachTest();

const setups = {
  ollama: () => "qwen3:8b",
  engine: () => {
    useProviderStore.getState().setProviderConfig("openai", { managed: true, enabled: true, baseUrl: "http://127.0.0.1:8127/v1", isLocal: true });
    useModelStore.getState().setModels([row("openai::tiny.gguf", { provider: "openai", path: "/m/tiny.gguf" })]);
    return "openai::tiny.gguf";
  },
  lmstudio: () => {
    useProviderStore.getState().setProviderConfig("openai", { managed: false, enabled: true, baseUrl: "http://localhost:1234/v1/", isLocal: true });
    useModelStore.getState().setModels([row("openai::qwen3-8b", { provider: "openai", lmsKey: "qwen3-8b" })]);
    return "openai::qwen3-8b";
  },
  cloud: () => "re-durer::big-model",
};

describe("where a choice is saved", () => {
  const engineCtx = (ctx: number, ctxChosen: boolean) => ({ builtinEngine: expect.objectContaining({ ctx, ctxChosen }) });
  it.each([
    { name: "Ollama: per model and as the override its loads read", setup: "ollama", choice: 8192, patch: { contextWindowByModel: { "qwen3:8b": 8192 }, contextWindowOverride: 8192 } },
    { name: "Ollama: Auto clears both", setup: "ollama", choice: "auto", patch: { contextWindowByModel: {}, contextWindowOverride: 0 } },
    {
      name: "engine: per server and model, and the engine's own setting",
      setup: "engine",
      choice: 16384,
      patch: { contextWindowByModel: { "http://127.0.0.1:8127/v1|tiny.gguf": 16384 }, ...engineCtx(16384, true) },
    },
    { name: "engine: Auto goes back to the default setting", setup: "engine", choice: "auto", patch: { contextWindowByModel: {}, ...engineCtx(8192, false) } },
    { name: "LM Studio: max takes the model's maximum", setup: "lmstudio", choice: "max", max: 40960, patch: { contextWindowByModel: { "http://localhost:1234/v1|qwen3-8b": 40960 } } },
    { name: "max without a known maximum is Auto", setup: "lmstudio", choice: "max", patch: { contextWindowByModel: {} } },
    { name: "cloud: the part sent per step, by model id", setup: "cloud", choice: 8192, patch: { cloudSendWindowByModel: { "big-model": 8192 } } },
  ] as { name: string; setup: keyof typeof setups; choice: ContextChoice; max?: number; patch: object }[])("$name", ({ setup, choice, max, patch }) => {
    const key = setups[setup]();
    const settings = useSettingsStore.getState().settings;
    const made = contextChoicePatch(settings, key, choice, max ?? null);
    expect(made).toEqual(patch);
    useSettingsStore.getState().updateSettings(made);
    const saved = currentContextChoice(useSettingsStore.getState().settings, key);
    expect(saved).toBe(choice === "max" && max === undefined ? "auto" : choice);
  });

  it("the saved choice is what the resolution and the request budget read back", async () => {
    scriptBridge({ commands: { lmstudio_model_context: () => ({ loaded: null, max: 40960, state: "not-loaded" }) } });
    const lms = setups.lmstudio();
    useSettingsStore.getState().updateSettings(contextChoicePatch(useSettingsStore.getState().settings, lms, 12000 as ContextChoice, null));
    expect(await resolveContext(lms)).toMatchObject({ contextWindow: 12000, source: "user" });

    useModelStore.getState().setModels([row("re-durer::big-model", { contextLength: 65536 })]);
    useSettingsStore.getState().updateSettings(contextChoicePatch(useSettingsStore.getState().settings, "re-durer::big-model", 8192, null));
    expect(await resolveContext("re-durer::big-model")).toMatchObject({ contextWindow: 65536, sendWindow: 8192, source: "user" });
  });
});

describe("the header menu", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  const settle = async (until: () => boolean) => {
    for (let i = 0; i < 200 && !until(); i++) await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(until()).toBe(true);
  };

  it("shows the resolved window, reloads Ollama with the choice and announces the reload", async () => {
    const fake = scriptBridge({ urls: { "/api/show": { model_info: { "general.context_length": 131072 } }, "/api/generate": { done: true } } });
    const reloaded = vi.fn();
    window.addEventListener("kh-context-reloaded", reloaded);
    act(() => root.render(<ContextMenu modelKey="qwen3:8b" />));
    const button = () => host.querySelector<HTMLButtonElement>("[data-testid=context-menu-button]")!;
    await settle(() => button().textContent === "16,384 ctx");

    act(() => button().click());
    expect(host.querySelector("[data-testid=context-summary]")!.textContent).toContain("Model maximum: 131,072");
    const item = [...host.querySelectorAll<HTMLButtonElement>("[role=menuitemradio]")].find((entry) => entry.textContent === "8192")!;
    act(() => item.click());
    await settle(() => reloaded.mock.calls.length === 1);
    window.removeEventListener("kh-context-reloaded", reloaded);

    const generate = fake.calls.find((call) => call.cmd === "proxy_localhost" && String(call.args.url).endsWith("/api/generate"));
    expect(JSON.parse(String(generate!.args.body)).options).toEqual({ num_ctx: 8192 });
    expect((reloaded.mock.calls[0][0] as CustomEvent).detail).toEqual({ model: "qwen3:8b" });
    await settle(() => button().textContent === "8,192 ctx");
  });

  it("shows the new window when the settings page changes the Ollama override", async () => {
    scriptBridge({ urls: { "/api/show": { model_info: { "general.context_length": 131072 } } } });
    act(() => root.render(<ContextMenu modelKey="qwen3:8b" />));
    const button = () => host.querySelector<HTMLButtonElement>("[data-testid=context-menu-button]")!;
    await settle(() => button().textContent === "16,384 ctx");
    act(() => useSettingsStore.getState().updateSettings({ contextWindowOverride: 4096 }));
    await settle(() => button().textContent === "4,096 ctx");
  });

  it("offers no choice for a server that sets its own window", async () => {
    const id = useProviderStore.getState().addOpenAIEntry({ name: "Box", baseUrl: "http://127.0.0.1:8080/v1", isLocal: true });
    scriptBridge({ urls: { "/v1/models/m": { max_model_len: 12288 } } });
    act(() => root.render(<ContextMenu modelKey={`openai:${id}::m`} />));
    const button = () => host.querySelector<HTMLButtonElement>("[data-testid=context-menu-button]")!;
    await settle(() => button().textContent === "12,288 ctx");
    act(() => button().click());
    const items = [...host.querySelectorAll<HTMLButtonElement>("[role=menuitemradio]")];
    expect(items.length).toBeGreaterThan(0);
    expect(items.every((entry) => entry.disabled)).toBe(true);
    expect(host.querySelector("[data-testid=context-summary]")!.textContent).toContain("Set by the server");
  });
});

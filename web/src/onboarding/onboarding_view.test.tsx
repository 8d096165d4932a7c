import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetProviderStoreForTests, useProviderStore } from "../providers/provider_store";
import { useModelStore } from "../models/model_store";
import { composeModelKey } from "../providers/model_keys";
import { useSettingsStore } from "../stores/settings_store";
import Onboarding, { STEP_LEAVE_MS } from "./Onboarding";
import { onboarding, useOnboardingStore } from "./store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | null = null;

beforeEach(() => {
  resetBridgeForTests();
  resetProviderStoreForTests();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
  shell = null;
  useSettingsStore.getState().updateSettings({ theme: "dark" });
});

const text = () => host.textContent ?? "";
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label);
const click = (label: string) => act(() => void button(label)!.click());

async function mountAt(step: Parameters<ReturnType<typeof onboarding>["goTo"]>[0], state: Partial<ReturnType<typeof onboarding>> = {}) {
  act(() => root.render(<Onboarding />));
  act(() => {
    useOnboardingStore.setState({ ...state, step });
  });
  // the old step leaves before the new one shows
  await act(() => new Promise((resolve) => setTimeout(resolve, STEP_LEAVE_MS + 20)));
  await settle();
}

describe("the frame", () => {
  it.each([
    ["backends", "Step 1 of 4 · Engine", 1],
    ["comfyui", "Step 2 of 4 · Image & video", 2],
    ["embeddings", "Step 4 of 4 · Documents", 4],
    ["done", "Setup complete", 4],
  ] as const)("%s shows %s", async (step, caption, filled) => {
    await mountAt(step, step === "comfyui" ? { comfy: { looked: true, looking: false, installs: [], found: null, ready: false } } : {});
    expect(text()).toContain(caption);
    expect(host.querySelectorAll('[data-filled="true"]')).toHaveLength(filled);
  });

  it("the look follows the theme; welcome has no progress row", async () => {
    useSettingsStore.getState().updateSettings({ theme: "light" });
    await mountAt("welcome");
    expect(host.querySelector("#kh-onboarding")?.className).toContain("kh-ob-light");
    expect(host.querySelector("[data-kh-onboarding-progress]")).toBeNull();
    expect(text()).toContain("by Marrowfield");
    expect(host.querySelector("img")?.getAttribute("draggable")).toBe("false");
  });

  it.each([
    ["main", ["Minimize", "Maximize", "Close"]],
    ["onboarding", ["Minimize", "Close"]],
  ])("the %s window's buttons", async (label, buttons) => {
    shell = installFakeShell({}, label);
    await mountAt("welcome");
    const labels = [...host.querySelectorAll("[data-kh-drag-region] button")].map((b) => b.getAttribute("aria-label"));
    expect(labels).toEqual(buttons);
  });

  it("outside the shell there is no window bar", async () => {
    await mountAt("welcome");
    expect(host.querySelector("[data-kh-drag-region]")).toBeNull();
  });
});

describe("the engine step", () => {
  it("while scanning, and when the scan is skipped", async () => {
    await mountAt("backends", { detecting: true });
    expect(text()).toContain("Scanning for local backends...");
    expect(text()).toContain("Checking 15 backends on their default ports.");
    click("Continue without scanning");
    expect(text()).toContain("Ready to chat");
    expect(text()).toContain("Runs on your machine · nothing to install");
  });

  it.each([
    [{ detected: [] }, ["No local backend detected", "Install Ollama", "Or install LM Studio (GUI app, ~570 MB)", "Other backends"], ["Start LM Studio server"]],
    [{ lmStudioStopped: true, lmStudioModelCount: 1 }, ["LM Studio detected", "(1 model detected)", "Start LM Studio server"], ["Install Ollama", "Or install LM Studio"]],
    [{ lmStudioStopped: true, lmStudioModelCount: 0 }, ["LM Studio is installed but its server"], ["model detected"]],
    [
      { detected: [{ id: "ollama", name: "Ollama", baseUrl: "", port: 11434 }, { id: "llamacpp", name: "llama.cpp", baseUrl: "", port: 8080 }] },
      ["2 backends detected", "Select which backend to use as your primary.", "localhost:11434", "Use this engine"],
      ["No local backend detected"],
    ],
    [{ detected: [{ id: "jan", name: "Jan", baseUrl: "", port: 1337 }] }, ["1 backend detected", "Jan is running. Select it to connect."], []],
  ])("the fold-out for %j", async (state, shown, hidden) => {
    await mountAt("backends", state as Partial<ReturnType<typeof onboarding>>);
    click("Use another engine (Ollama, LM Studio…)");
    for (const entry of shown) expect(text()).toContain(entry);
    for (const entry of hidden) expect(text()).not.toContain(entry);
  });

  it("a running job's card, then its failure with the extra start button", async () => {
    await mountAt("backends");
    click("Use another engine (Ollama, LM Studio…)");
    act(() => {
      onboarding().job("lmstudio", { type: "start", at: Date.now() });
      onboarding().job("lmstudio", { type: "progress", status: "downloading", received: 1024, total: 2048, speed: 512, logs: ["1", "2", "3", "4", "5"] });
    });
    expect(text()).toContain("Downloading LM Studio...");
    expect(text()).toContain("1.0 KB / 2.0 KB");
    expect(text()).toContain("512 B/s");
    expect(host.querySelector(".kh-ob-logs")?.textContent).toBe("2\n3\n4\n5");
    expect(button("Skip for now")).toBeUndefined();
    expect(button("Install Ollama")).toBeDefined();
    act(() => onboarding().job("lmstudio", { type: "fail", error: "The server didn't come up on :1234." }));
    expect(text()).toContain("The server didn't come up on :1234.");
    expect(button("Start LM Studio server")).toBeDefined();
    expect(button("Skip for now")).toBeDefined();
  });

  it("a ready Ollama job turns the footer into Continue", async () => {
    await mountAt("backends");
    click("Use another engine (Ollama, LM Studio…)");
    act(() => {
      onboarding().job("ollama", { type: "start", at: 1 });
      onboarding().job("ollama", { type: "ready" });
    });
    expect(text()).toContain("Ollama is ready!");
    expect(button("Re-Scan")).toBeUndefined();
    expect(text()).not.toContain("Other backends");
  });
});

describe("the later steps", () => {
  it("several ComfyUI installs are listed with their badges and sources", async () => {
    await mountAt("comfyui", {
      comfy: {
        looked: true,
        looking: false,
        found: null,
        ready: false,
        installs: [
          { path: "/a/ComfyUI", complete: true, source: "Home", hasEmbeddedPython: false },
          { path: "/b/ComfyUI", complete: false, source: "Desktop", hasEmbeddedPython: true },
        ],
      },
    });
    expect(text()).toContain("Multiple ComfyUI installs detected");
    expect(text()).toContain("found via Home");
    expect(text()).toContain("needs setup");
    expect(text()).toContain("found via Desktop • bundles python_embeded");
    click("None of these, let me install a fresh one");
    expect(text()).toContain("Install ComfyUI (Recommended)");
    expect(host.querySelector("input")?.getAttribute("placeholder")).toBe("~/ComfyUI");
  });

  it("an incomplete install gets its notice; ComfyUI's running card shows the ETA, notice and bar", async () => {
    await mountAt("comfyui", { comfy: { looked: true, looking: false, installs: [], found: { path: "/c", complete: false }, ready: false } });
    expect(text()).toContain("Found a previous ComfyUI install at /c but it's missing PyTorch");
    act(() => {
      onboarding().job("comfyui", { type: "start", at: Date.now(), line: "Starting ComfyUI installation..." });
      onboarding().job("comfyui", { type: "progress", logs: ["⚠ Slow mirror", "Downloading torch"], received: 0, total: 100, speed: 10 });
    });
    expect(text()).toContain("Installing ComfyUI...");
    expect(text()).toContain(" • ETA 0:10");
    expect(text()).toContain("Slow mirror");
    expect(text()).toContain("0 B / 100 B");
    expect(button("Skip for now")).toBeUndefined();
    act(() => onboarding().job("comfyui", { type: "progress", logs: ["Cancelling install"] }));
    expect(text()).toContain("Cancelling ComfyUI install…");
  });

  it("the model step without a graphics figure recommends the marked starter", async () => {
    shell = installFakeShell({ detect_gpus: () => [], proxy_localhost: () => { throw "HTTP 502: down"; } });
    await mountAt("models");
    await settle();
    expect(text()).toContain("Pick a starter model");
    const recommended = host.querySelector('[data-kh-starter="qwen2.5-7b"]')?.textContent ?? "";
    expect(recommended).toContain("Recommended");
    expect(host.querySelector('[data-kh-starter="qwen3.5-9b"]')?.textContent).toContain("Agent-ready");
    expect(host.querySelector('[data-kh-starter="qwen3.5-9b"]')?.textContent).toContain("VRAM: about 6.1 GB");
    act(() => (host.querySelector('[data-kh-starter="qwen2.5-7b"]') as HTMLElement).click());
    act(() => (host.querySelector('[data-kh-starter="qwen3.5-9b"]') as HTMLElement).click());
    expect(button("Install 2 models")).toBeDefined();
  });

  it("models Ollama already has are offered without embedding models; picking one makes it active", async () => {
    shell = installFakeShell({
      detect_gpus: () => [],
      proxy_localhost: ({ url }) => {
        if (String(url).endsWith("/api/tags")) return JSON.stringify({ models: [{ name: "llama3:8b" }, { name: "nomic-embed-text:latest" }, { name: "bge-m3" }] });
        throw "HTTP 502: down";
      },
    });
    useModelStore.setState({ activeModel: null });
    await mountAt("models");
    await settle();
    expect(text()).toContain("Pick your chat model");
    expect(text()).toContain("Models you already have");
    expect(text()).toContain("Or install another one");
    expect(text()).not.toContain("nomic-embed-text:latest");
    expect(text()).not.toContain("bge-m3");
    expect(text()).not.toContain("Recommended");
    expect(button("Skip for now")).toBeDefined();
    click("llama3:8b");
    expect(useModelStore.getState().activeModel).toBe(composeModelKey("ollama", "llama3:8b"));
    expect(useProviderStore.getState().providers.ollama.enabled).toBe(true);
    expect(button("Continue")).toBeDefined();
  });

  it("the document step in a browser preview", async () => {
    await mountAt("embeddings");
    expect(text()).toContain("84 MB · bundled engine, runs on any CPU");
    click("Install nomic-embed-text (84 MB)");
    await settle();
    expect(text()).toContain("Embedding install requires the desktop app. Running in a browser preview.");
    expect(button("Skip for now")).toBeDefined();
  });
});

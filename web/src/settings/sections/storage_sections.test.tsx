import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import { resetWorkflowStoreForTests, useWorkflowStore } from "../../create/workflow_store";
import { resetBundledModelsForTests } from "../../engine/bundled_models";
import { DEFAULT_BUILTIN_ENGINE } from "../../stores/settings_defaults";
import { useSettingsStore } from "../../stores/settings_store";
import { CivitaiKeySection } from "./civitai_key";
import { EngineExpertSection } from "./engine_expert";
import { HfTokenSection, NO_KEYCHAIN_TEXT, SAVED_FOR_THIS_RUN_TEXT } from "./hf_token";
import { ModelStorageSection } from "./model_storage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ENGINE_DIR = "/home/u/.local/share/Velto AI/models";
const KEY = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

let shell: FakeShell;
let root: Root | null = null;
let host: HTMLElement;

function start(handlers: Record<string, Handler>) {
  shell = installFakeShell({
    list_bundled_models: ({ extraDirs }) => ({
      dir: ENGINE_DIR,
      dirs: [ENGINE_DIR, ...((extraDirs as string[]) ?? [])].map((path) => ({ path, status: "ok" })),
      models: [],
    }),
    sync_custom_model_paths: () => ({ status: "ok", folders: [] }),
    lmstudio_model_dir: () => ({ installed: false, path: null }),
    runtime_folder_status: () => ({ chosen: "", defaultFolder: "/home/u/.local/share/velto-ai", entries: [], moving: false }),
    secret_get: () => null,
    ...handlers,
  });
}

async function render(element: ReactElement) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
}
async function unmount() {
  await act(async () => root?.unmount());
  root = null;
}
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function input(label: string): HTMLInputElement {
  const found = host.querySelector<HTMLInputElement>(`[aria-label="${label}"]`);
  if (!found) throw new Error(`no field "${label}"`);
  return found;
}
async function type(label: string, value: string) {
  const field = input(label);
  const setter = Object.getOwnPropertyDescriptor(field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}
async function blur(label: string) {
  await act(async () => input(label).dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
}
function button(label: string): HTMLButtonElement {
  const found = [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
}
async function click(label: string) {
  await act(async () => button(label).click());
  await settle();
}
const text = () => host.textContent ?? "";
const calls = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

beforeEach(() => {
  localStorage.clear();
  resetBridgeForTests();
  resetWorkflowStoreForTests();
  resetBundledModelsForTests();
  useSettingsStore.getState().resetSettings();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  await unmount();
  host?.remove();
  shell?.uninstall();
  vi.restoreAllMocks();
});

describe("Model Storage", () => {
  it("stores a typed engine folder when the page goes away, and tells the model views", async () => {
    start({});
    const refreshes = vi.fn();
    window.addEventListener("kh-models-refresh", refreshes);
    await render(<ModelStorageSection />);
    await settle();
    expect(input("Velto Engine folder").placeholder).toBe(`Velto AI's own folder: ${ENGINE_DIR}`);

    await type("Velto Engine folder", "  /mnt/models  ");
    expect(useSettingsStore.getState().settings.hfDownloadPathOverride).toBe("");
    await unmount();
    expect(useSettingsStore.getState().settings.hfDownloadPathOverride).toBe("/mnt/models");
    expect(refreshes).toHaveBeenCalledTimes(1);
    window.removeEventListener("kh-models-refresh", refreshes);
  });

  it("shows the scan note of an unreachable folder instead of the ComfyUI hand-over", async () => {
    useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: "/mnt/gone" });
    start({
      list_bundled_models: () => ({ dir: ENGINE_DIR, dirs: [{ path: ENGINE_DIR, status: "ok" }, { path: "/mnt/gone", status: "unreachable" }], models: [] }),
      sync_custom_model_paths: () => ({ status: "unreachable", folders: [] }),
    });
    await render(<ModelStorageSection />);
    await settle();
    expect(text()).toContain("This folder cannot be reached right now (drive disconnected or path missing).");
    expect(text()).not.toContain("Image and video:");

    await click("Reset");
    expect(useSettingsStore.getState().settings.hfDownloadPathOverride).toBe("");
    expect(text()).not.toContain("This folder cannot be reached");
  });

  it("Browse asks for a plain folder and says when the picker fails", async () => {
    start({ pick_folder: () => "/data/models" });
    await render(<ModelStorageSection />);
    await settle();
    await click("Browse…");
    expect(calls("pick_folder")[0]).toEqual({ defaultPath: null });
    expect(useSettingsStore.getState().settings.hfDownloadPathOverride).toBe("/data/models");

    shell.handlers.pick_folder = () => {
      throw new Error("no display");
    };
    await act(async () => host.querySelectorAll("button")[0].click());
    await settle();
    expect(text()).toContain("The folder picker did not open. Type or paste the path into the field instead. (no display)");
  });

  it("refuses a runtime folder inside an engine folder and takes one outside", async () => {
    useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: "/mnt/models" });
    start({
      set_runtime_folder: ({ path }) => ({ chosen: path, defaultFolder: "/d", moving: false, entries: [] }),
    });
    await render(<ModelStorageSection />);
    await settle();
    for (const inside of [`${ENGINE_DIR.toUpperCase()}/voice`, "/mnt/models"]) {
      await type("Voice and Python folder", inside);
      await blur("Voice and Python folder");
      await settle();
      expect(text()).toContain("This is inside the Velto Engine folder, which Velto AI scans for models.");
    }
    expect(calls("set_runtime_folder")).toEqual([]);

    await type("Voice and Python folder", "/opt/velto-runtime");
    await blur("Voice and Python folder");
    await settle();
    expect(calls("set_runtime_folder")).toEqual([{ path: "/opt/velto-runtime" }]);
    expect(text()).not.toContain("This is inside the Velto Engine folder");
  });

  it("moves the runtime parts after confirmation and lists each outcome", async () => {
    let moved = false;
    start({
      runtime_folder_status: () => ({
        chosen: "/opt/rt",
        defaultFolder: "/d",
        moving: false,
        entries: [{ kind: "python", path: moved ? "/opt/rt/python" : "/d/python", installed: true, bytes: 0, atTarget: moved }],
      }),
      move_runtime_folder: () => {
        moved = true;
        return [{ kind: "python", status: "moved", to: "/opt/rt/python", detail: "" }];
      },
    });
    await render(<ModelStorageSection />);
    await settle();
    expect(text()).toContain("Installed in the old folder. It keeps working there until you move it.");
    await click("Move to this folder");
    expect(calls("move_runtime_folder")).toEqual([]);
    await click("Move now");
    expect(text()).toContain("Velto AI's own Python: moved to /opt/rt/python.");
    expect(text()).toContain("Installed here.");
    expect(() => button("Move to this folder")).toThrow();
  });

  it("imports a model found in Ollama's store, row by row", async () => {
    start({
      list_importable_models: () => ({
        candidates: [
          { name: "llama3:8b", source: "ollama", path: "/o/blobs/sha256-1", size: 4_700_000_000, already_imported: false },
          { name: "qwen3", source: "lmstudio", path: "/l/qwen3.gguf", size: 10, already_imported: true },
        ],
      }),
      import_local_model: () => ({ ok: true }),
    });
    await render(<ModelStorageSection />);
    await settle();
    await click("Scan for local models");
    expect(text()).toContain("llama3:8b");
    expect([...host.querySelectorAll("li")].filter((row) => row.textContent?.includes("Imported"))).toHaveLength(1);
    await click("Import");
    expect(calls("import_local_model")).toEqual([{ path: "/o/blobs/sha256-1", name: "llama3:8b", destDir: null }]);
    expect([...host.querySelectorAll("li")].filter((row) => row.textContent?.includes("Imported"))).toHaveLength(2);

    shell.handlers.list_importable_models = () => ({ candidates: [] });
    await click("Scan for local models");
    expect(text()).toContain("No importable models found. Looked in the Ollama store and the LM Studio models folder.");
  });

  it("applies the download limit on blur through its rule", async () => {
    start({});
    await render(<ModelStorageSection />);
    await type("Download speed limit", "2,25");
    await blur("Download speed limit");
    expect(useSettingsStore.getState().settings.downloadLimitMBps).toBe(2.3);
    expect(text()).toContain("Model downloads share 2.3 MB/s between them. 0 removes the limit.");
  });
});

describe("CivitAI API key", () => {
  it.each(["D:\\Models", "/mnt/x", "~/models"])("refuses %j and keeps the stored key", async (path) => {
    start({ secret_set: () => null });
    useWorkflowStore.setState({ civitaiApiKey: KEY });
    await render(<CivitaiKeySection />);
    await type("CivitAI API key", path);
    await click("Save");
    expect(text()).toContain("That looks like a folder, not a key.");
    expect(useWorkflowStore.getState().civitaiApiKey).toBe(KEY);
    expect(calls("secret_set")).toEqual([]);
  });

  it("saves a trimmed key to the keychain and removes it again", async () => {
    start({ secret_set: () => null, secret_delete: () => null });
    await render(<CivitaiKeySection />);
    await type("CivitAI API key", ` ${KEY} `);
    await click("Save");
    expect(text()).toContain("Saved");
    expect(calls("secret_set")).toEqual([{ account: "civitai-api-key", value: KEY }]);
    await click("Remove");
    expect(calls("secret_delete")).toEqual([{ account: "civitai-api-key" }]);
    expect(useWorkflowStore.getState().civitaiApiKey).toBe("");
  });

  it("says when the key lasts only for this run", async () => {
    start({
      secret_set: () => {
        throw new Error("keychain unavailable");
      },
    });
    await render(<CivitaiKeySection />);
    await type("CivitAI API key", KEY);
    await click("Save");
    expect(text()).toContain("The key could not be saved in the system keychain, so it lasts only until Velto AI closes.");
  });
});

describe("Hugging Face token", () => {
  it("reads the stored token, saves to the keychain then hands it on, and shows failures in red", async () => {
    const order: string[] = [];
    start({
      secret_get: ({ account }) => (account === "huggingface-token" ? "hf_old" : null),
      secret_set: ({ account }) => void order.push(`set ${account}`),
      secret_delete: ({ account }) => void order.push(`delete ${account}`),
      set_hf_token: ({ args }) => {
        order.push(`hand over ${(args as { token: string }).token}`);
        return { ok: true, present: true };
      },
    });
    await render(<HfTokenSection />);
    await settle();
    expect(input("Hugging Face token").value).toBe("hf_old");
    await type("Hugging Face token", "  hf_new ");
    await click("Save");
    await click("Remove");
    expect(order).toEqual(["set huggingface-token", "hand over hf_new", "delete huggingface-token", "hand over "]);

    shell.handlers.set_hf_token = () => {
      throw new Error("set_hf_token is not available in this version yet.");
    };
    await type("Hugging Face token", "hf_x");
    await click("Save");
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("set_hf_token is not available in this version yet.");
  });

  it("without a keychain says what is missing, shows no raw error, and still hands a saved token on for this run", async () => {
    const unavailable = () => {
      throw new Error("keychain unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY");
    };
    const handed: string[] = [];
    start({
      secret_get: unavailable,
      secret_set: unavailable,
      set_hf_token: ({ args }) => {
        handed.push((args as { token: string }).token);
        return { ok: true, present: true };
      },
    });
    await render(<HfTokenSection />);
    await settle();
    expect(host.querySelector('[role="status"]')?.textContent).toBe(NO_KEYCHAIN_TEXT);
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(text()).not.toContain("D-Bus");
    await type("Hugging Face token", "hf_run");
    await click("Save");
    expect(handed).toEqual(["hf_run"]);
    expect(text()).toContain(SAVED_FOR_THIS_RUN_TEXT);
    expect(host.querySelector('[role="alert"]')).toBeNull();
  });
});

describe("Velto Engine (expert)", () => {
  const RUNNING = { running: true, healthy: true, port: 8131, model_path: "/m/tiny.gguf", ctx: 4096, gpuLayers: 0, cpuOnly: false };

  it("blocks the restart while a quantized V cache meets flash attention off", async () => {
    start({ bundled_engine_status: () => RUNNING });
    await render(<EngineExpertSection />);
    await settle();
    expect(text()).toContain("Engine running · tiny · ctx 4096");
    expect(text()).toContain("Port: 8131 (8127 was taken)");
    expect(text()).toContain("Engine is running with the settings above.");

    await type("Flash attention", "off");
    await type("KV cache — V type", "q8_0");
    expect(text()).toContain("A quantized V cache requires flash attention.");
    expect(button("Apply & Restart Engine").disabled).toBe(true);
    expect(text()).toContain("Changes are not live yet — restart the engine to apply them.");
    await type("Flash attention", "auto");
    expect(button("Apply & Restart Engine").disabled).toBe(false);
    expect(useSettingsStore.getState().settings.builtinEngine).toMatchObject({ flashAttn: "auto", cacheTypeV: "q8_0" });
  });

  it("stores typed numbers through their rules", async () => {
    start({ bundled_engine_status: () => ({ ...RUNNING, running: false }) });
    await render(<EngineExpertSection />);
    await settle();
    await type("Context length (tokens)", "16384");
    await type("CPU threads", "-9");
    await type("GPU layers", "");
    expect(useSettingsStore.getState().settings.builtinEngine).toMatchObject({ ctx: 16384, ctxChosen: true, threads: -1, gpuLayers: -1 });
    expect(text()).toContain("No restart needed — the next engine start uses these settings.");
    expect(() => button("Apply & Restart Engine")).toThrow();
  });

  it("restarts on the running model with the tuning and tells the context views", async () => {
    start({ bundled_engine_status: () => RUNNING, swap_bundled_model: () => RUNNING });
    const reloaded = vi.fn();
    window.addEventListener("kh-context-reloaded", reloaded);
    await render(<EngineExpertSection />);
    await settle();
    await type("Context length (tokens)", "2048");
    await click("Apply & Restart Engine");
    expect(calls("swap_bundled_model")).toEqual([{ modelPath: "/m/tiny.gguf", tuning: { ...DEFAULT_BUILTIN_ENGINE, ctx: 2048, ctxChosen: true } }]);
    expect(reloaded).toHaveBeenCalledTimes(1);
    expect(text()).toContain("Engine is running with the settings above.");

    shell.handlers.swap_bundled_model = () => {
      throw new Error("The Velto Engine could not start tiny.gguf.");
    };
    await click("Apply & Restart Engine");
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("The Velto Engine could not start tiny.gguf.");
    expect(reloaded).toHaveBeenCalledTimes(1);
    window.removeEventListener("kh-context-reloaded", reloaded);
  });
});

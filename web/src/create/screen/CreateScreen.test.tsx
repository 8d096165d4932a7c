import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { useSettingsStore } from "../../stores/settings_store";
import { useUiStore } from "../../stores/ui_store";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import type { CreateExpValue } from "../readiness/types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const engine = vi.hoisted(() => ({ value: null as unknown as CreateExpValue }));

// The engine provider's value is scripted; the setup cards read it through the same context.
vi.mock("./parts", async (load) => {
  const { CreateExpContext } = await import("../readiness/context");
  return {
    ...(await load<typeof import("./parts")>()),
    CreateExpProvider: ({ children }: { children: ReactNode }) => <CreateExpContext.Provider value={engine.value}>{children}</CreateExpContext.Provider>,
    useCreateExp: () => engine.value,
  };
});

const { CreateScreen } = await import("./CreateScreen");

function engineValue(patch: Partial<CreateExpValue> = {}): CreateExpValue {
  return {
    generate: vi.fn(async () => useCreateStore.getState().setIsGenerating(true)),
    cancel: vi.fn(),
    enhanceVideo: vi.fn(),
    makeVoice: vi.fn(async () => true),
    samplerList: [],
    schedulerList: [],
    loraList: [],
    loraKeys: {},
    loraAlpha: {},
    vaeList: ["auto"],
    refreshModelLists: vi.fn(),
    connected: true,
    modelsLoaded: true,
    modelLoadError: null,
    mlxMissing: { image: false, video: false },
    comfyOnCpu: false,
    comfyCpuBanner: null,
    installCapability: vi.fn(),
    installModelBundle: vi.fn(),
    cloudAvailable: true,
    quota: null,
    refreshQuota: vi.fn(),
    ...patch,
  };
}

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell;

beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
  // An engine with a model for each lane, so no starter bundle is due.
  const store = useCreateStore.getState();
  store.setImageModelList([{ name: "sdxl_base.safetensors", type: "sdxl" }]);
  store.setImageModel("sdxl_base.safetensors", "sdxl");
  useUiStore.getState().setCloudTeaser(null);
  useSettingsStore.getState().updateSettings({ cloudTeasersEnabled: true, appMode: "local" });
  resetBridgeForTests();
  shell = installFakeShell({ comfyui_status: () => ({ running: true }), detect_gpus: () => [], system_info: () => ({}) });
  engine.value = engineValue();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  shell.uninstall();
  vi.restoreAllMocks();
});

const render = async () => {
  await act(async () => root.render(<CreateScreen />));
};
const modeButton = (id: string) => host.querySelector<HTMLButtonElement>(`[data-mode="${id}"]`);
const buttonNamed = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) ?? null;
const click = async (element: Element | null) => {
  if (!element) throw new Error("nothing to click");
  await act(async () => (element as HTMLElement).click());
};

describe("mode bar", () => {
  it("offers a mode that cannot run here as a cloud teaser, and hides it when teasers are off", async () => {
    await render();
    const erase = modeButton("eraser");
    expect(erase?.title).toBe("Erase Object, runs on Velto Cloud");
    expect(erase?.querySelector("[data-cloud-mark]")).not.toBeNull();
    expect(modeButton("image")?.querySelector("[data-cloud-mark]")).toBeNull();

    await click(erase);
    expect(useUiStore.getState().cloudTeaser).toBe("eraser");
    expect(useCreateStore.getState().intent).toBe("image");
    expect(document.querySelector("[data-cloud-teaser]")?.textContent).toContain("Erase Object runs on Velto Cloud.");

    await act(async () => useSettingsStore.getState().updateSettings({ cloudTeasersEnabled: false }));
    expect(modeButton("eraser")).toBeNull();
    expect(host.textContent).toContain("Cloud features are hidden. Turn them back on in Settings, General.");
    await act(async () => useSettingsStore.getState().updateSettings({ cloudTeasersEnabled: true }));
    expect(host.textContent).not.toContain("Cloud features are hidden.");
  });

  it("switches to a mode that can run", async () => {
    await render();
    await click(modeButton("edit"));
    expect(useCreateStore.getState().intent).toBe("edit");
    // Without ComfyUI's inpaint nodes the setup comes first.
    expect(host.querySelector("[data-stage='drop-zone']")).toBeNull();
    expect(buttonNamed("Create")?.title).toBe("Set this up first: Download & install, above.");
    await act(async () => useCreateStore.getState().setCaps({ "inpaint-nodes": true }));
    expect(host.querySelector("[data-stage='drop-zone']")?.textContent).toContain("Drop an image to edit");
    expect(buttonNamed("Create")?.title).toBe("Add an image first.");
  });
});

describe("Create and Cancel", () => {
  it("ignores a Cancel within 400 ms of Create and takes a later one", async () => {
    let now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    await render();
    expect(buttonNamed("Create")?.disabled).toBe(true);
    await act(async () => useCreateStore.getState().setPrompt("a lighthouse"));
    await click(buttonNamed("Create"));
    expect(engine.value.generate).toHaveBeenCalledTimes(1);
    expect(host.querySelector("[data-stage='progress']")?.textContent).toContain("Generating…");

    now += 250;
    await click(buttonNamed("Cancel"));
    expect(engine.value.cancel).not.toHaveBeenCalled();
    now += 200;
    await click(buttonNamed("Cancel"));
    expect(engine.value.cancel).toHaveBeenCalledTimes(1);
  });

  it("runs Create with Ctrl+Enter in the prompt only when it may run", async () => {
    await render();
    const box = host.querySelector<HTMLTextAreaElement>("textarea[aria-label='Prompt']")!;
    const ctrlEnter = () => act(async () => void box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));
    await ctrlEnter();
    expect(engine.value.generate).not.toHaveBeenCalled();
    await act(async () => useCreateStore.getState().setPrompt("a fox"));
    await ctrlEnter();
    expect(engine.value.generate).toHaveBeenCalledTimes(1);
  });

  it("keeps Erase Object on the cloud lane disabled until a mask is painted", async () => {
    await act(async () => {
      useCreateStore.getState().setBackend("cloud");
      useCreateStore.getState().setIntent("eraser");
    });
    await render();
    expect(buttonNamed("Create")?.title).toBe("Add an image first.");
    await act(async () => useCreateStore.getState().setSource({ filename: "", url: "data:image/png;base64,AA==", width: 8, height: 8 }));
    expect(host.querySelector("[data-instruction]")?.textContent).toBe("Paint a mask over the object to remove, then hit Create.");
    expect(buttonNamed("Create")?.disabled).toBe(true);
    await act(async () => useCreateStore.getState().setMask({ filename: "", url: "data:image/png;base64,AA==", width: 8, height: 8 }));
    expect(host.querySelector("[data-instruction]")?.textContent).toBe("Mask ready. Hit Create.");
    expect(buttonNamed("Create")?.disabled).toBe(false);
  });
});

describe("stage", () => {
  it("offers the starter bundle when ComfyUI answers with no image model, and blocks Create until it is set up", async () => {
    await act(async () => useCreateStore.getState().setImageModelList([]));
    await render();
    expect(host.textContent).toContain("Local image generation needs a one-time download");
    await act(async () => useCreateStore.getState().setPrompt("a fox"));
    expect(buttonNamed("Create")?.disabled).toBe(true);
    expect(buttonNamed("Create")?.title).toBe("Set this up first: Download & install, above.");
  });

  it("shows the empty state with the mode's examples that fill the prompt", async () => {
    await render();
    expect(host.querySelector("[data-stage='empty'] h2")?.textContent).toBe("What do you want to create?");
    await click(buttonNamed("a neon alley in the rain, reflections, moody"));
    expect(useCreateStore.getState().prompt).toBe("a neon alley in the rain, reflections, moody");
  });
});

describe("cloud lane", () => {
  it("picks among the slot's cloud models in place of the local files", async () => {
    await act(async () => useCreateStore.getState().setBackend("cloud"));
    await render();
    expect(host.querySelector("select[aria-label='Model']")).toBeNull();
    const picker = host.querySelector<HTMLSelectElement>("select[aria-label='Cloud model']")!;
    const options = [...picker.options].map((option) => option.value);
    expect(options.length).toBeGreaterThan(1);
    await act(async () => {
      picker.value = options[1];
      picker.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(useCreateStore.getState().cloudImageModel).toBe(options[1]);
    expect(host.querySelector("select[aria-label='Images per run']")).not.toBeNull();
  });
});

describe("notices", () => {
  it("shows the store's error with Copy and lets only that one be dismissed", async () => {
    engine.value = engineValue({ modelsLoaded: false, modelLoadError: "ComfyUI is loading models... This can take a moment after startup." });
    await render();
    expect(host.querySelector("[data-create-error]")?.textContent).toBe("ComfyUI is loading models... This can take a moment after startup.");
    expect(host.querySelector("[aria-label='Create error'] button[aria-label='Dismiss']")).toBeNull();
    await act(async () => useCreateStore.getState().setError("The render failed."));
    expect(host.querySelector("[data-create-error]")?.textContent).toBe("The render failed.");
    expect(buttonNamed("Copy")?.title).toBe("Copy the whole message");
    await click(host.querySelector("[aria-label='Create error'] button[aria-label='Dismiss']"));
    expect(useCreateStore.getState().error).toBeNull();
  });

  it("reads the ComfyUI status line from the backend", async () => {
    shell.handlers.comfyui_status = () => ({ running: false, found: true, complete: true, host: "127.0.0.1" });
    await render();
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await vi.waitFor(() => expect(host.querySelector("[data-comfy-status]")?.textContent).toBe("ComfyUI stopped. It will restart with your next render."));
  });

  it("asks the MP4 question and passes the answer on", async () => {
    await render();
    const answer = vi.fn();
    await act(async () => useCreateStore.getState().setVhsInstallPrompt(answer));
    expect(document.body.textContent).toContain("Install MP4 support?");
    await click(buttonNamed("Continue anyway with animated .webp"));
    expect(answer).toHaveBeenCalledWith("webp");
    expect(useCreateStore.getState().vhsInstallPrompt).toBeNull();
  });
});

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cloudLengths } from "./panel_rules";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { AdvancedSettingsButton } from "./AdvancedSettingsPanel";
import { NumberField } from "./controls";
import { LoraStack } from "./LoraStack";
import { QuickParams } from "./QuickParams";
import { StrengthEditor } from "./StrengthEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  resetCreateStoreForTests();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
});

const render = (node: ReactNode) => act(() => root.render(node));
const byText = (text: string) => Array.from(document.querySelectorAll<HTMLElement>("button, [role=radio]")).find((el) => el.textContent?.trim() === text);
const click = (el: Element | null | undefined) => act(() => void (el as HTMLElement).click());
const lists = { samplerList: [], schedulerList: [], loraList: [], vaeList: ["auto"], refreshModelLists: () => {} };

// React tracks an input's value itself; set it through the native setter so onChange fires.
function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the Advanced settings panel", () => {
  it("moves the focus to Close, and Escape closes and gives the focus back", () => {
    render(<AdvancedSettingsButton lists={lists} />);
    const opener = document.querySelector<HTMLButtonElement>('[title="All advanced settings. Sampler, seed, LoRA, VAE and more."]')!;
    act(() => opener.focus());
    click(opener);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Close");
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("Advanced settings");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes on the backdrop and resets to model defaults", () => {
    useCreateStore.getState().setImageModel("juggernaut.safetensors", "sdxl");
    useCreateStore.getState().setSteps(50);
    render(<AdvancedSettingsButton lists={lists} />);
    click(document.querySelector('[title="All advanced settings. Sampler, seed, LoRA, VAE and more."]'));
    click(byText("Reset to model defaults"));
    expect(useCreateStore.getState().steps).toBe(25);
    click(document.querySelector('[data-testid="panel-backdrop"]'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("shows the native HiRes reason in place of the preview", () => {
    useCreateStore.setState({ width: 2048, height: 2048, hiresFixEnabled: true, hiresScale: 3 });
    render(<AdvancedSettingsButton lists={lists} />);
    click(document.querySelector('[title="All advanced settings. Sampler, seed, LoRA, VAE and more."]'));
    expect(document.querySelector('[data-testid="hires-preview"]')).toBeNull();
    expect(document.body.textContent).toContain("Native HiRes would produce 6144×6144.");
    act(() => useCreateStore.setState({ width: 1024, height: 1024, hiresScale: 1.5 }));
    expect(document.querySelector('[data-testid="hires-preview"]')?.textContent).toBe("1024×1024 → 1536×1536");
  });
});

describe("number fields", () => {
  function Field() {
    const width = useCreateStore((s) => s.width);
    return <NumberField label="Width" value={width} range={{ min: 64, max: 4096, step: 64 }} onChange={(v) => useCreateStore.getState().setSize(v, 1024)} />;
  }

  it("stores what parses while typing, ignores the rest, and snaps on leaving", () => {
    render(<Field />);
    const input = document.querySelector("input")!;
    act(() => input.focus());
    type(input, "1000");
    expect(useCreateStore.getState().width).toBe(1000);
    type(input, "1000px");
    expect(useCreateStore.getState().width).toBe(1000);
    act(() => input.blur());
    expect(useCreateStore.getState().width).toBe(1024);
    expect(input.value).toBe("1024");
  });
});

describe("the strength editor", () => {
  function Editor() {
    const lora = useCreateStore((s) => s.selectedLoras[0]);
    return <StrengthEditor value={lora?.strength ?? 1} onChange={(v) => useCreateStore.getState().setLoraStrengthFor("a.safetensors", v)} />;
  }

  it("reads a comma, clamps, keeps the last good value and steps with the arrows", () => {
    useCreateStore.setState({ selectedLoras: [{ name: "a.safetensors", strength: 1 }] });
    render(<Editor />);
    const field = document.querySelector<HTMLInputElement>('input[type="text"]')!;
    act(() => field.focus());
    type(field, "1,25");
    expect(useCreateStore.getState().selectedLoras[0]!.strength).toBe(1.25);
    type(field, "abc");
    expect(useCreateStore.getState().selectedLoras[0]!.strength).toBe(1.25);
    type(field, "12");
    expect(useCreateStore.getState().selectedLoras[0]!.strength).toBe(10);
    act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    expect(useCreateStore.getState().selectedLoras[0]!.strength).toBe(9.95);
    act(() => field.blur());
    expect(field.value).toBe("9.95");
    expect(document.querySelector<HTMLInputElement>('input[type="range"]')!.value).toBe("2");
  });
});

describe("the LoRA stack", () => {
  it("says how to add LoRAs, and on this host offers no folder button", () => {
    render(<LoraStack loraList={[]} refreshModelLists={() => {}} modelType="sdxl" mac={false} />);
    expect(document.body.textContent).toContain("No LoRAs found yet. Drop .safetensors files into ComfyUI's models/loras folder and hit Rescan.");
    expect(byText("Open folder")).toBeUndefined();
    expect(byText("Rescan")?.title).toBe("Re-scan ComfyUI's models/loras folder");
  });

  it("turns a LoRA on with its strength, and Clear turns every one off", () => {
    render(<LoraStack loraList={["mine.safetensors"]} refreshModelLists={() => {}} modelType="sdxl" mac={false} />);
    click(document.querySelector('[title="mine.safetensors"]'));
    expect(useCreateStore.getState().selectedLoras.map((l) => l.name)).toEqual(["mine.safetensors"]);
    expect(document.body.textContent).toContain("LoRA stack · 1 active");
    expect(document.querySelector('[title="-10 to 10"]')).not.toBeNull();
    click(document.querySelector('[title="Turn every LoRA off"]'));
    expect(useCreateStore.getState().selectedLoras).toEqual([]);
  });
});

describe("the quick parameters", () => {
  it("sets the SDXL size from Aspect", () => {
    useCreateStore.getState().setImageModel("juggernaut.safetensors", "sdxl");
    render(<QuickParams />);
    click(byText("16:9"));
    expect(useCreateStore.getState()).toMatchObject({ width: 1024, height: 576 });
    click(byText("3:4"));
    expect(useCreateStore.getState()).toMatchObject({ width: 768, height: 1024 });
    expect(byText("3:4")?.getAttribute("aria-checked")).toBe("true");
  });

  it("offers Wan's sizes and sets 1280×720 for 720p", () => {
    useCreateStore.setState({ mode: "video", videoModel: "wan2.1_t2v_1.3B_fp16.safetensors" });
    render(<QuickParams />);
    expect(["320p", "480p", "720p"].map((label) => !!byText(label))).toEqual([true, true, true]);
    click(byText("720p"));
    expect(useCreateStore.getState()).toMatchObject({ width: 1280, height: 720 });
  });

  it("puts the cloud video length onto the model's first length, and a pick sets 16 fps", () => {
    useCreateStore.setState({ backend: "cloud", mode: "video", cloudFrames: 24, cloudFps: 8 });
    // the default cloud video model offers 5 and 8 seconds
    expect(cloudLengths(useCreateStore.getState())).toEqual([5, 8]);
    render(<QuickParams />);
    expect(useCreateStore.getState()).toMatchObject({ cloudFrames: 80, cloudFps: 16 });
    click(byText("8s"));
    expect(useCreateStore.getState()).toMatchObject({ cloudFrames: 128, cloudFps: 16 });
    expect(byText("8s")?.getAttribute("aria-checked")).toBe("true");
  });
});

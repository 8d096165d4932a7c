// The Mac controls of the quick parameters and the Advanced settings panel,
// with the host check answering "Mac" and the memory read from a fake shell.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { resetMacMemoryForTests } from "../mac_lanes/use_mac_memory";
import { PanelContent } from "./AdvancedSettingsPanel";
import { MAC_HIRES_NONE_TEXT, macEditCanvasText, macGridText, macHiresPreview, macLength, macLengthLabel, macPanelLengthLabel } from "./mac_video_rules";
import { QuickParams } from "./QuickParams";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LTX = { name: "MLX LTX-2.3 Distilled", type: "ltx", mlxVideo: { id: "ltx-2.3-distilled", frameStep: 8, fps: 24, width: 1280, height: 704, steps: 8, maxSteps: 12 } };
const GRID = { sizeGrid: 64, width: 1280, height: 704 };
const lists = { samplerList: [], schedulerList: [], loraList: [], vaeList: ["auto"], refreshModelLists: () => {} };

describe("Mac length, size grid and edit canvas rules", () => {
  it.each([
    { name: "step 8 on a 32 GB Mac", step: 8, memory: 32, motion: false, frames: 200, max: 113, value: 113 },
    { name: "step 8 on a 64 GB Mac", step: 8, memory: 64, motion: false, frames: 200, max: 241, value: 193 },
    { name: "Motion Control keeps the small limit on 64 GB", step: 8, memory: 64, motion: true, frames: 200, max: 113, value: 113 },
    { name: "step 4", step: 4, memory: 64, motion: false, frames: 50, max: 117, value: 49 },
    { name: "100 frames at step 8 snap to 97", step: 8, memory: 16, motion: false, frames: 100, max: 113, value: 97 },
    { name: "too few frames come up to 9", step: 8, memory: 16, motion: false, frames: 2, max: 113, value: 9 },
  ])("$name", ({ step, memory, motion, frames, max, value }) => {
    const length = macLength({ frameStep: step, fps: 24 }, frames, 16, memory, motion);
    expect(length).toMatchObject({ min: 9, max, step, value });
  });

  it("labels the length in frames and seconds at the model's fps", () => {
    expect(macLengthLabel(97, 24)).toBe("97 frames · 4.0s");
    expect(macPanelLengthLabel(97, 24)).toBe("97 frames · 4.0s at 24 fps");
    // Without an fps of its own the model runs at the store's.
    expect(macLength({ frameStep: 4 }, 49, 16, 0, false).fps).toBe(16);
  });

  it("says the size a grid model really runs at", () => {
    expect(macGridText(GRID, { width: 1920, height: 1080 })).toBe(
      "Runs at 1216 × 704 px. This model takes sizes in steps of 64 px, up to the pixels of its own 1280 × 704.",
    );
    expect(macGridText({ width: 1280, height: 704 }, { width: 1920, height: 1080 })).toBeNull();
  });

  it.each([
    { source: { width: 1024, height: 1024 }, noted: true },
    { source: { width: 2048, height: 512 }, noted: true },
    { source: { width: 1000, height: 1000 }, noted: false },
  ])("notes a 1024 px edit canvas for a $source.width × $source.height source", ({ source, noted }) => {
    const text = "This edit runs at 1056 px, not 1024 px: the model does not edit on a 1024 px canvas.";
    expect(macEditCanvasText(source)).toBe(noted ? text : null);
  });

  it("shows the Mac second pass, or why there is none", () => {
    const state = { hiresScale: 1.5, hiresDenoise: 0.5, hiresSteps: 12 };
    expect(macHiresPreview({ ...state, width: 1024, height: 768 })).toEqual({ ok: true, width: 1536, height: 1152 });
    expect(macHiresPreview({ ...state, width: 2048, height: 2048 })).toEqual({ ok: false, reason: MAC_HIRES_NONE_TEXT });
  });
});

describe("the Mac controls on screen", () => {
  let host: HTMLDivElement;
  let root: Root;
  let shell: FakeShell;
  let memoryMib = 64 * 1024;

  beforeEach(() => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    resetBridgeForTests();
    resetMacMemoryForTests();
    shell = installFakeShell({ detect_gpus: () => [{ memory_mib: memoryMib, shared_memory_mib: memoryMib }], system_info: () => ({ totalMemory: 0 }) });
    resetCreateStoreForTests();
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = "";
    shell.uninstall();
    resetBridgeForTests();
    vi.restoreAllMocks();
    memoryMib = 64 * 1024;
  });

  const render = async (node: React.ReactNode) => {
    await act(async () => root.render(node));
    // Let the memory reading land.
    await act(async () => {});
  };
  const slider = (label: string) => {
    const field = Array.from(document.querySelectorAll("label")).find((el) => el.textContent === label);
    return field ? document.getElementById(field.htmlFor) as HTMLInputElement : null;
  };
  const shown = (label: string) => slider(label)?.closest("div")?.querySelector(".tabular-nums")?.textContent;

  function videoOnMac(frames: number, entry: object = LTX) {
    useCreateStore.getState().setIntent("video");
    useCreateStore.setState({ backend: "local", videoModelList: [entry] as never, videoModel: LTX.name, frames });
  }

  it("puts the Mac Length in the quick row, up to 241 frames on a 64 GB Mac", async () => {
    videoOnMac(100);
    await render(<QuickParams />);
    expect(slider("Length")).toMatchObject({ min: "9", max: "241", step: "8" });
    expect(shown("Length")).toBe("97 frames · 4.0s");
    expect(slider("Frames")).toBeNull();
    expect(slider("Quality (steps)")).toBeNull();
  });

  it("stops the quick Length at 113 frames on a 32 GB Mac, and shows nothing without a Mac video entry", async () => {
    memoryMib = 32 * 1024;
    videoOnMac(200);
    await render(<QuickParams />);
    expect(slider("Length")?.max).toBe("113");
    expect(shown("Length")).toBe("113 frames · 4.7s");

    act(() => useCreateStore.setState({ videoModelList: [{ name: LTX.name, type: "ltx" }] as never }));
    expect(slider("Length")).toBeNull();
  });

  it("shows the grid's fields and size note, the model's step limit and the Length at its fps in the panel", async () => {
    videoOnMac(100, { ...LTX, mlxVideo: { ...LTX.mlxVideo, ...GRID, minSide: 256 } });
    act(() => useCreateStore.setState({ width: 1920, height: 1080 }));
    await render(<PanelContent lists={lists} />);
    expect(slider("Steps")?.max).toBe("12");
    expect(document.querySelector('[data-testid="mac-size-grid"]')?.textContent).toBe(
      "Runs at 1216 × 704 px. This model takes sizes in steps of 64 px, up to the pixels of its own 1280 × 704.",
    );
    expect(shown("Length")).toBe("97 frames · 4.0s at 24 fps");
    expect(slider("FPS")).toBeNull();
    expect(document.body.textContent).not.toContain("the size this model runs at");
  });

  it("names the one size of a Mac video model without a grid", async () => {
    videoOnMac(49);
    await render(<PanelContent lists={lists} />);
    expect(document.body.textContent).toContain("1280 × 704 px, the size this model runs at.");
    expect(document.querySelector('[data-testid="mac-size-grid"]')).toBeNull();
  });
});

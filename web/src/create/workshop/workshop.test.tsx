import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_CLOUD_MODELS, STUDIO_MODELS, resetCloudCatalogForTests, useCloudCatalogStore, type CloudModel } from "../../cloud/catalogue";
import { CREATE_PRESETS } from "../../cloud/presets";
import type { CloudJob } from "../../cloud";
import { StudioQuoteChangedError } from "../../cloud/studio_quote";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { PresetWorkshop, type WorkshopDeps } from "./PresetWorkshop";
import { elapsedText, inputButtonText, intentForRole, priceLineText, runTimeSuffix, uploadRoleFor } from "./workshop_rules";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const offered = (...ids: string[]): CloudModel[] =>
  ids.map((id) => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind, quote_required: true }));

describe("workshop rules", () => {
  it.each([
    [{ credits: 1234, quoted: true, checking: false, estimateSeconds: 47 }, "1,234 credits · about 45 sec"],
    [{ credits: 80, quoted: false, checking: false, estimateSeconds: 2 }, "≈ 80 credits · about 5 sec"],
    [{ credits: 80, quoted: true, checking: false, estimateSeconds: 95 }, "80 credits · about 2 min"],
    [{ credits: null, quoted: false, checking: false }, "Upload media to calculate price"],
    [{ credits: 80, quoted: true, checking: true }, "Checking…"],
  ])("price line %j", (line, text) => {
    expect(priceLineText(line)).toBe(text);
  });

  it("names intents, upload roles, buttons and the clock", () => {
    expect(["extend", "talking", "duo", "soundtrack", "speech", "image", "animate"].map((role) => intentForRole(role, role === "speech" ? "audio" : role === "soundtrack" ? "audio" : "image"))).toEqual([
      "extend", "lipsync", "lipsync", "music", "music", "image", "animate",
    ]);
    expect(["image_paths", "mask_path", "reference_audio_path", "video_path", "last_image_path"].map(uploadRoleFor)).toEqual(["source", "mask", "audio", "video", "source"]);
    expect(inputButtonText("Source_Image", true)).toBe("Replace source image");
    expect(elapsedText(75, 600)).toBe("1:15 of 10:00");
    expect(runTimeSuffix(0)).toBe("");
  });
});

describe("PresetWorkshop", () => {
  let host: HTMLDivElement;
  let root: Root;
  const preset = CREATE_PRESETS.find((item) => item.id === "talking-avatar")!;

  const released: string[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    released.length = 0;
    let urls = 0;
    URL.createObjectURL = vi.fn(() => `blob:preview-${++urls}`);
    URL.revokeObjectURL = vi.fn((url: string) => void released.push(url));
    resetCloudCatalogForTests();
    resetCreateStoreForTests();
    useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("preset-qwen3-tts", "infinitetalk")] });
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });

  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    vi.useRealTimers();
  });

  function deps(overrides: Partial<WorkshopDeps> = {}) {
    const calls = { quotes: [] as string[], uploads: [] as string[], submits: [] as Record<string, unknown>[] };
    let ids = 0;
    const use: Partial<WorkshopDeps> = {
      quote: async (_model, prompt) => (calls.quotes.push(prompt), { credits: 500 }),
      runtimes: async () => ({}),
      upload: async (_file, role) => (calls.uploads.push(role), `uploads/${calls.uploads.length}`),
      submit: async (request) => (calls.submits.push(request.params), { id: `job-${calls.submits.length}` }),
      poll: async (id) => ({ id, status: "succeeded", kind: "audio", result_url: `https://cdn/${id}.wav` }) as CloudJob,
      cancel: async () => ({}),
      fetchResult: async () => new Blob(["voice"], { type: "audio/wav" }),
      refreshQuota: async () => undefined,
      newRequestId: () => `req-${++ids}`,
      ...overrides,
    };
    return { use, calls };
  }

  const mount = (use: Partial<WorkshopDeps>) => act(() => root.render(<PresetWorkshop preset={preset} onClose={() => undefined} deps={use} />));
  const advance = async (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  // The quiet spell, then the settling wait (each timer is set after the one before fired).
  const settlePrice = async () => {
    await advance(1800);
    await advance(650);
  };
  const type = (text: string) =>
    act(() => {
      const area = host.querySelector("textarea")!;
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, text);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const button = (text: string) => [...host.querySelectorAll("button")].find((item) => item.textContent === text);

  it("prices the typed prompt once after 1.8 s of quiet and then 0.65 s", async () => {
    const { use, calls } = deps();
    mount(use);
    type("Hel");
    await advance(1000);
    type("Hello there.");
    await advance(1800);
    expect(calls.quotes).toEqual([]);
    await advance(649);
    expect(calls.quotes).toEqual([]);
    await advance(1);
    expect(calls.quotes).toEqual(["Hello there."]);
    expect(host.textContent).toContain("500 credits");
    expect(button("Generate")?.disabled).toBe(false);
  });

  it("keeps a changed price usable at once", async () => {
    const { use } = deps({ quote: async () => Promise.reject(new StudioQuoteChangedError("The price has changed.", 700)) });
    mount(use);
    type("Hi.");
    await settlePrice();
    expect(host.querySelector("[role=alert]")?.textContent).toBe("The price changed. Review the new price before starting.");
    expect(host.textContent).toContain("700 credits");
    expect(button("Generate")?.disabled).toBe(false);
  });

  it("runs the voice, then fills the speaker's audio input from it once", async () => {
    const { use, calls } = deps();
    mount(use);
    type("Hello there.");
    await settlePrice();
    await act(async () => button("Generate")!.click());
    await advance(0);
    expect(calls.submits[0]).toMatchObject({ op: "studio", max_credits: 500, client_request_id: "req-2", label: "Talking Avatar · Create the voice" });
    expect(useCreateStore.getState().gallery.map((item) => item.id)).toEqual(["job-1"]);
    expect(host.textContent).toContain("Saved to your gallery");
    await act(async () => button("Next step")!.click());
    await advance(0);
    expect(calls.uploads).toEqual(["audio"]);
    expect(host.textContent).toContain("Replace audio");
    await advance(5000);
    expect(calls.uploads).toEqual(["audio"]);
    act(() => root.render(<></>));
    expect(released).toEqual(["blob:preview-1"]);
  });

  it("keeps only the inputs the newly chosen model takes", async () => {
    const { use, calls } = deps();
    mount(use);
    type("Hello there.");
    await settlePrice();
    await act(async () => button("Generate")!.click());
    await advance(0);
    await act(async () => button("Next step")!.click());
    await advance(0);
    await act(async () => button("+ Advanced settings")!.click());
    const maskInput = [...host.querySelectorAll("label")].find((label) => label.textContent === "Add mask image")!.querySelector("input")!;
    Object.defineProperty(maskInput, "files", { value: [new File(["m"], "mask.png", { type: "image/png" })] });
    await act(async () => void maskInput.dispatchEvent(new Event("change", { bubbles: true })));
    await advance(0);
    expect(calls.uploads).toEqual(["audio", "mask"]);
    expect(host.textContent).toContain("Replace mask image");
    const select = host.querySelector<HTMLSelectElement>("select[aria-label=Model]")!;
    await act(async () => {
      select.value = "infinitetalk-fast";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(host.textContent).toContain("Replace audio");
    expect(host.textContent).not.toContain("mask image");
    expect(released).toEqual(["blob:preview-2"]);
  });
});

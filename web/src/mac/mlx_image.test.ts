// The Mac image client: what reaches the backend (through a fake shell that
// records every call), the render path choice with its one retry, progress
// and cancel by run id, and the catalogue helpers of the image model list.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import {
  buildMlxImageModels,
  callMacCommand,
  cancelMlxGenerate,
  CANCELLED_BEFORE_START_TEXT,
  ENGINE_INCOMPLETE_TEXT,
  ENGINE_NOT_SET_UP_TEXT,
  generateMlxImageDataUrl,
  listMlxImageModels,
  MAC_DESKTOP_APP_TEXT,
  macEditSize,
  mlxGenerate,
  mlxModelIdFor,
  mlxModelType,
  mlxPickerFamily,
  modelsForMode,
  pickModelForMode,
  resetMlxImageModuleForTests,
  sizeForResolution,
  upscaleOnMac,
  waitForMlxRunning,
  type MlxCatalogueModel,
  type MlxImageRequest,
} from "./mlx_image";

const PICTURE = { image_base64: "iVBOR", width: 512, height: 512, steps: 4, output: "/images/mlx-1.png", guidance: null };
const RUNNING = { installed: true, broken: false, unsupported: null, running: true, startError: null };

// A catalogue as `mlx_image_models` lists it (the keys these helpers read).
const CATALOGUE = [
  { id: "sd-turbo", name: "SD Turbo", sizeGB: 2.6, defaultSize: 512, family: "diffusers", installed: true, editImages: 0, userSampling: null, loras: false, upscaler: false },
  { id: "flux2-klein-4b", name: "FLUX.2 klein 4B", sizeGB: 16, defaultSize: 1024, family: "diffusers", installed: true, editImages: 0, userSampling: null, loras: false, upscaler: false },
  { id: "qwen-image-2.1-4bit", name: "Qwen-Image 2.1 4-bit", sizeGB: 10.6, defaultSize: 1024, family: "mflux", installed: true, editImages: 10, userSampling: true, loras: true, upscaler: false },
  { id: "z-image-turbo-4bit", name: "Z-Image Turbo 4-bit", sizeGB: 5.9, defaultSize: 1024, family: "mflux", installed: true, editImages: 0, userSampling: false, loras: true, upscaler: false },
  { id: "seedvr2-3b", name: "SeedVR2 3B", sizeGB: 7.3, defaultSize: 1024, family: "mflux", installed: true, editImages: 0, userSampling: false, loras: false, upscaler: true },
  { id: "qwen-image-2.1-pe-t2i-4bit", name: "Qwen-Image 2.1 Prompt Enhancer 4-bit", sizeGB: 6.0, family: "enhancer", enhancer: "t2i", installed: true, editImages: 0, userSampling: null, loras: false },
];

let shell: FakeShell | undefined;

function shellWith(handlers: Record<string, Handler>): FakeShell {
  shell = installFakeShell({ mlx_image_models: () => CATALOGUE, mlx_generate_cancel: () => ({ ok: true, stopped: true }), ...handlers });
  return shell;
}

const sent = (cmd: string) => shell!.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

beforeEach(() => {
  resetBridgeForTests();
  resetMlxImageModuleForTests();
});
afterEach(() => {
  vi.useRealTimers();
  shell?.uninstall();
  shell = undefined;
});

describe("the command caller", () => {
  it("refuses outside the desktop app without calling anything", async () => {
    await expect(callMacCommand("mlx_status")).rejects.toThrow(MAC_DESKTOP_APP_TEXT);
  });

  it("sends every command's values in one argument named args", async () => {
    shellWith({ mlx_status: () => RUNNING });
    await callMacCommand("mlx_status");
    await cancelMlxGenerate();
    await cancelMlxGenerate("run-7");
    expect(shell!.calls).toEqual([
      { cmd: "mlx_status", args: { args: {} } },
      // Without a run id the backend stops every image run.
      { cmd: "mlx_generate_cancel", args: { args: {} } },
      { cmd: "mlx_generate_cancel", args: { args: { run: "run-7" } } },
    ]);
  });

  it.each<[string, MlxImageRequest, Record<string, unknown>]>([
    ["only the prompt for a bare request", { prompt: "a cat" }, { prompt: "a cat" }],
    [
      "nulls, empty texts and empty lists left out",
      { prompt: "p", model: "", steps: null, width: null, negativePrompt: "", images: [], loras: [], mask: "", run: "", strength: null },
      { prompt: "p" },
    ],
    ["seed −1 not sent, seed 0 sent", { prompt: "p", seed: -1 }, { prompt: "p" }],
    ["seed 0 sent", { prompt: "p", seed: 0 }, { prompt: "p", seed: 0 }],
    ["strength 1 not sent", { prompt: "p", strength: 1 }, { prompt: "p" }],
    ["strength below 1 sent", { prompt: "p", strength: 0.4 }, { prompt: "p", strength: 0.4 }],
    [
      "every given field under its engine name, LoRAs reduced to name and strength",
      {
        prompt: "p",
        model: "qwen-image-2.1-4bit",
        steps: 20,
        width: 768,
        height: 512,
        guidance: 0,
        resolution: 1024,
        negativePrompt: "blur",
        images: ["/s/a.png"],
        mask: "/s/m.png",
        run: "run-1",
        loras: [{ name: "a.safetensors", strength: 0.8, family: "qwen" }],
      },
      {
        prompt: "p",
        model: "qwen-image-2.1-4bit",
        steps: 20,
        width: 768,
        height: 512,
        guidance: 0,
        resolution: 1024,
        negative_prompt: "blur",
        images: ["/s/a.png"],
        mask: "/s/m.png",
        run: "run-1",
        loras: [{ name: "a.safetensors", strength: 0.8 }],
      },
    ],
  ])("mlxGenerate: %s", async (_, request, args) => {
    shellWith({ mlx_generate: () => PICTURE });
    await mlxGenerate(request);
    expect(sent("mlx_generate")).toEqual([{ args }]);
  });

  it("lists the catalogue with decimal sizes in bytes", async () => {
    shellWith({});
    const models = await listMlxImageModels();
    expect(models.map((model) => model.sizeBytes)).toEqual([2_600_000_000, 16_000_000_000, 10_600_000_000, 5_900_000_000, 7_300_000_000, 6_000_000_000]);
  });

  it("enlarges with a new run id and sends a seed only when one is chosen", async () => {
    shellWith({ mlx_upscale: () => ({ image_base64: "AAA", width: 2048, height: 2048, steps: 1, output: "/images/enhance-1.png" }) });
    const picture = await upscaleOnMac("/s/in.png", { scale: 4, seed: -1 });
    await upscaleOnMac("/s/in.png", { scale: 2, seed: 42 });
    const [first, second] = sent("mlx_upscale").map((call) => call.args as Record<string, unknown>);
    expect(first).toEqual({ image: "/s/in.png", scale: 4, run: expect.stringMatching(/^run-[0-9a-z]+-\d+$/) });
    expect(second).toMatchObject({ scale: 2, seed: 42 });
    expect(second.run).not.toBe(first.run);
    expect(picture).toEqual({ dataUrl: "data:image/png;base64,AAA", width: 2048, height: 2048, steps: 1, localPath: "/images/enhance-1.png" });
  });
});

describe("waiting for the image server", () => {
  beforeEach(() => vi.useFakeTimers());

  it("gives up silently after 30 s of a server that never comes up", async () => {
    shellWith({ mlx_status: () => ({ ...RUNNING, running: false }) });
    let done = false;
    void waitForMlxRunning().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(29_000);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(done).toBe(true);
    expect(sent("mlx_status").length).toBeGreaterThanOrEqual(59);
  });

  it("ends with the start error the status reports", async () => {
    let reads = 0;
    shellWith({ mlx_status: () => (++reads < 3 ? { ...RUNNING, running: false } : { ...RUNNING, running: false, startError: "The image engine stopped (exit 4)." }) });
    const wait = waitForMlxRunning();
    const outcome = expect(wait).rejects.toThrow("The image engine stopped (exit 4).");
    await vi.advanceTimersByTimeAsync(1_000);
    await outcome;
  });
});

describe("rendering a picture on the Mac", () => {
  it("sends a server model once more after the server refused the connection, with the same run id", async () => {
    let attempts = 0;
    shellWith({
      mlx_status: () => RUNNING,
      mlx_generate: () => {
        attempts += 1;
        if (attempts === 1) throw "mlx unreachable: tcp connect error: Connection refused (os error 111)";
        return PICTURE;
      },
    });
    const picture = await generateMlxImageDataUrl({ prompt: "p", model: "sd-turbo", guidance: 7, resolution: 1024, strength: 0.5, mask: "/m.png", loras: [{ name: "x", strength: 1 }] });
    const calls = sent("mlx_generate").map((call) => call.args as Record<string, unknown>);
    expect(calls).toHaveLength(2);
    expect(calls[0]).toEqual(calls[1]);
    // A server model takes neither guidance nor the mflux edit fields.
    expect(calls[0]).toEqual({ prompt: "p", model: "sd-turbo", run: expect.stringMatching(/^run-/) });
    expect(picture).toEqual({ dataUrl: "data:image/png;base64,iVBOR", width: 512, height: 512, steps: 4, localPath: "/images/mlx-1.png" });
  });

  it.each([
    ["a second refusal passes through", ["ECONNREFUSED", "ECONNREFUSED"], "ECONNREFUSED", 2],
    ["any other failure passes through at once", ["The image was cancelled."], "The image was cancelled.", 1],
  ])("%s", async (_, failures, text, sends) => {
    const queue = [...failures];
    shellWith({
      mlx_status: () => RUNNING,
      mlx_generate: () => {
        const failure = queue.shift();
        if (failure) throw failure;
        return PICTURE;
      },
    });
    await expect(generateMlxImageDataUrl({ prompt: "p", model: "sd-turbo" })).rejects.toBe(text);
    expect(sent("mlx_generate")).toHaveLength(sends);
  });

  it.each([
    ["an engine that cannot run here", { ...RUNNING, unsupported: "The MLX image engine runs on macOS only." }, "The MLX image engine runs on macOS only."],
    ["a broken engine", { ...RUNNING, broken: true, installed: false }, ENGINE_INCOMPLETE_TEXT],
    ["an engine not set up", { ...RUNNING, installed: false, running: false }, ENGINE_NOT_SET_UP_TEXT],
  ])("refuses %s before sending anything", async (_, status, text) => {
    shellWith({ mlx_status: () => status, mlx_generate: () => PICTURE });
    await expect(generateMlxImageDataUrl({ prompt: "p" })).rejects.toThrow(text);
    expect(sent("mlx_generate")).toEqual([]);
  });

  it("starts a stopped server and waits for it before sending", async () => {
    let started = false;
    shellWith({
      mlx_status: () => ({ ...RUNNING, running: started }),
      mlx_start: () => {
        started = true;
        return { ok: true, port: 47712 };
      },
      mlx_generate: () => PICTURE,
    });
    // Without a model id the request is the server's first catalogue model: no catalogue read.
    await generateMlxImageDataUrl({ prompt: "p" });
    expect(shell!.calls.map((call) => call.cmd)).toEqual(["mlx_status", "mlx_start", "mlx_status", "mlx_generate"]);
  });

  it.each([
    ["keeps the user's sampling for a model that takes it", "qwen-image-2.1-4bit", { steps: 12, guidance: 3 }],
    ["drops steps and guidance for a model with its own sampling", "z-image-turbo-4bit", {}],
  ])("an mflux model %s and keeps its edit fields", async (_, model, sampling) => {
    shellWith({ mlx_status: () => ({ ...RUNNING, installed: false, running: false, mfluxInstalled: true }), mlx_generate: () => ({ ...PICTURE, guidance: 3.5 }) });
    const picture = await generateMlxImageDataUrl({ prompt: "p", model, steps: 12, guidance: 3, resolution: 1024, strength: 0.5 });
    expect(sent("mlx_generate")).toEqual([{ args: { prompt: "p", model, ...sampling, resolution: 1024, strength: 0.5, run: expect.stringMatching(/^run-/) } }]);
    expect(picture.guidance).toBe(3.5);
    // The mflux path never starts the image server.
    expect(sent("mlx_start")).toEqual([]);
  });

  describe("with progress and cancel", () => {
    beforeEach(() => vi.useFakeTimers());

    it("reports the steps every second and cancels by run id when aborted", async () => {
      let finish!: (value: unknown) => void;
      let step = 0;
      shellWith({
        mlx_status: () => RUNNING,
        mlx_generate: () => new Promise((resolve) => (finish = resolve)),
        mlx_generate_progress: () => ({ running: true, step: ++step, steps: 4 }),
      });
      const steps: string[] = [];
      const abort = new AbortController();
      const render = generateMlxImageDataUrl({ prompt: "p" }, { onStep: (done, of) => steps.push(`${done}/${of}`), signal: abort.signal });
      await vi.advanceTimersByTimeAsync(2_000);
      expect(steps).toEqual(["1/4", "2/4"]);

      abort.abort();
      await vi.advanceTimersByTimeAsync(0);
      const run = (sent("mlx_generate")[0].args as Record<string, unknown>).run;
      expect(sent("mlx_generate_cancel")).toEqual([{ args: { run } }]);
      finish({ ...PICTURE });
      await render;

      // Nothing polls once the call has ended.
      const polls = sent("mlx_generate_progress").length;
      await vi.advanceTimersByTimeAsync(5_000);
      expect(sent("mlx_generate_progress").length).toBe(polls);
    });

    it("refuses a run whose signal was aborted before it began", async () => {
      shellWith({ mlx_upscale: () => PICTURE });
      const abort = new AbortController();
      abort.abort();
      await expect(upscaleOnMac("/s/in.png", {}, { signal: abort.signal })).rejects.toThrow(CANCELLED_BEFORE_START_TEXT);
      expect(sent("mlx_upscale")).toEqual([]);
    });
  });
});

describe("the catalogue in the image model list", () => {
  const catalogue = CATALOGUE.map((entry) => ({ ...entry, sizeBytes: 0 })) as MlxCatalogueModel[];

  it("knows the picker family of a catalogue name only once the list was built", () => {
    expect(mlxPickerFamily("MLX FLUX.2 klein 4B")).toBeNull();
    expect(mlxModelIdFor("MLX FLUX.2 klein 4B")).toBe("sd-turbo");
    buildMlxImageModels(catalogue);
    expect(mlxPickerFamily("MLX FLUX.2 klein 4B")).toEqual({ label: "FLUX 2", type: "flux2" });
    expect(mlxPickerFamily("MLX SD-Turbo")).toEqual({ label: "SD Turbo", type: "sdturbo" });
    expect(mlxPickerFamily("MLX Qwen-Image 2.1 4-bit")).toBeNull();
  });

  it("lists installed renderers only, with their own sampling and LoRA flags", () => {
    expect(buildMlxImageModels(catalogue)).toEqual([
      { name: "MLX SD Turbo", type: "sd15", source: "checkpoint", editImages: 0, packGb: 2.6 },
      { name: "MLX FLUX.2 klein 4B", type: "sdxl", source: "checkpoint", editImages: 0, packGb: 16 },
      { name: "MLX Qwen-Image 2.1 4-bit", type: "qwenimage", source: "checkpoint", editImages: 10, packGb: 10.6, mlxLoras: true },
      { name: "MLX Z-Image Turbo 4-bit", type: "zimage", source: "checkpoint", editImages: 0, packGb: 5.9, ownSampling: true, mlxLoras: true },
    ]);
    expect(buildMlxImageModels(catalogue.map((entry) => ({ ...entry, installed: false })))).toEqual([]);
  });

  it.each([
    [{ id: "z-image-turbo-8bit", defaultSize: 1024 }, "zimage"],
    [{ id: "qwen-image-2.1-turbo", defaultSize: 1024 }, "qwenimage"],
    [{ id: "z-image", defaultSize: 1024 }, "sdxl"],
    [{ id: "realistic-vision-v51", defaultSize: 512 }, "sd15"],
  ])("model type of %o is %s", (entry, type) => {
    expect(mlxModelType(entry)).toBe(type);
  });

  it("keeps to the models that edit in edit mode, when the list says which do", () => {
    const list = [{ name: "A", editImages: 0 }, { name: "B", editImages: 10 }, { name: "ComfyUI model" }];
    expect(modelsForMode(list, "edit").map((entry) => entry.name)).toEqual(["B", "ComfyUI model"]);
    expect(modelsForMode(list, "image")).toBe(list);
    expect(pickModelForMode(list, "A", "edit")).toBe("B");
    expect(pickModelForMode(list, "B", "edit")).toBe("B");
    expect(pickModelForMode(list, "A", "image")).toBe("A");
    // A list that says nothing about edits is taken as it is.
    expect(pickModelForMode([{ name: "X" }], "Y", "edit")).toBe("Y");
  });

  it.each([
    [1024, { width: 1536, height: 1024 }, { width: 1248, height: 832 }],
    [1024, { width: 0, height: 0 }, { width: 1024, height: 1024 }],
    [10, { width: 1, height: 1 }, { width: 32, height: 32 }],
  ])("sizeForResolution(%i, %o) is %o", (resolution, size, expected) => {
    expect(sizeForResolution(resolution, size)).toEqual(expected);
  });

  it("widens only the exact 1024 square for edits", () => {
    expect(macEditSize({ width: 1024, height: 1024 })).toEqual({ width: 1056, height: 1056 });
    expect(macEditSize({ width: 1024, height: 768 })).toEqual({ width: 1024, height: 768 });
  });
});

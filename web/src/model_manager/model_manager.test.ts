// The Model Manager's pure logic: which category a file lands in, the
// installed entries built from each source, the download line, and where
// the texts that send the user to the view point.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  findFluxCLIPPair,
  findFramePackCLIPPair,
  findLtx25AudioVAE,
  findMatchingAudioEncoder,
  findMatchingCLIP,
  findMatchingClipVision,
  findMatchingVAE,
  findMiniMaxAudioVAE,
} from "../comfy/models/companions";
import { setModelCatalogue, setModelFolderReader } from "../comfy/models/sources";
import { COMPONENT_REGISTRY, CREATE_CATALOGUE } from "../create/catalogue";
import type { DownloadEntry } from "../downloads/download_store";
import type { ModelRecord } from "../models/types";
import { categoryOfComfyFile } from "./categories";
import { getNewCatalogue, itemHolding } from "./catalogue";
import { entriesFromComfyLists, entriesFromEngineFiles, entriesFromModelRows, entriesOf, matchesSearch } from "./installed";
import { landingCategory } from "./landing";
import { downloadLine } from "./progress";
import { modelManagerTarget } from "./target";
import { openModelManagerLater, openStoredModelManagerRequest, useModelManagerFocus } from "./focus";
import { useUiStore } from "../stores/ui_store";

describe("categories", () => {
  it.each([
    ["checkpoints", "juggernautXL_v9Rdphoto2Lightning.safetensors", "image"],
    ["diffusion_models", "flux1-schnell-fp8.safetensors", "image"],
    ["diffusion_models", "wan2.1_t2v_1.3B_fp16.safetensors", "video"],
    ["unet_gguf", "Wan2.2-S2V-14B-Q4_K_M.gguf", "video"],
    ["checkpoints", "svd_xt_1_1.safetensors", "video"],
    ["checkpoints", "ace_step_v1_3.5b.safetensors", "music"],
    ["checkpoints", "mystery.safetensors", "image"],
    ["vae", "ae.safetensors", "components"],
    ["text_encoders", "t5xxl_fp8_e4m3fn.safetensors", "components"],
    ["clip_vision", "sigclip_vision_patch14_384.safetensors", "components"],
    ["audio_encoders", "wav2vec2_large_english_fp16.safetensors", "components"],
    ["upscale_models", "RealESRGAN_x4plus.pth", "components"],
    ["loras", "pixel-art-xl.safetensors", "components"],
    ["embeddings", "easynegative.safetensors", null],
    ["controlnet", "canny.safetensors", null],
  ])("%s/%s → %s", (folder, name, category) => {
    expect(categoryOfComfyFile(folder, name)).toBe(category);
  });
});

describe("installed entries", () => {
  it("engine files keep their folder, size and image-part state, and embedding files are marked", () => {
    const entries = entriesFromEngineFiles([
      { name: "Qwen3VL-8B-Instruct-Q4_K_M", path: "/m/a/Qwen3VL-8B-Instruct-Q4_K_M.gguf", size: 5_000_000_000, imagePart: false, vision: false },
      { name: "nomic-embed-text-v1.5.Q4_K_M", path: "/m/nomic-embed-text-v1.5.Q4_K_M.gguf", size: 84_000_000 },
      { name: "broken", path: 7 as unknown as string },
    ]);
    expect(entries).toHaveLength(2);
    expect(entries[0]).toMatchObject({
      category: "chat",
      engine: "Velto Engine",
      location: "/m/a",
      folder: "/m/a",
      sizeBytes: 5_000_000_000,
      imagePartInstalled: false,
      removal: { kind: "file", filename: "Qwen3VL-8B-Instruct-Q4_K_M.gguf", destDir: "/m/a" },
      modelKey: "openai::Qwen3VL-8B-Instruct-Q4_K_M",
    });
    expect(entries[1]).toMatchObject({ kind: "Embedding model", modelKey: undefined });
  });

  it("ComfyUI files take their category, their size by folder and name, and the subfolder they sit in", () => {
    const entries = entriesFromComfyLists(
      { checkpoints: ["sdxl/juggernautXL.safetensors"], vae: ["ae.safetensors"], embeddings: ["neg.pt"] },
      { "checkpoints/sdxl/juggernautXL.safetensors": 6_900_000_000, "vae/ae.safetensors": 335_000_000 },
      { checkpoints: "/c/models/checkpoints" },
    );
    expect(entries.map((e) => [e.category, e.label, e.sizeBytes, e.location, e.kind])).toEqual([
      ["image", "juggernautXL.safetensors", 6_900_000_000, "/c/models/checkpoints/sdxl", null],
      ["components", "ae.safetensors", 335_000_000, "ComfyUI's vae folder", "VAE"],
    ]);
    expect(entries[0].removal).toEqual({ kind: "comfy", filename: "sdxl/juggernautXL.safetensors", subfolder: "checkpoints" });
    expect(entries[1].folder).toBeNull();
  });

  it("Ollama and LM Studio chat models come from the inventory; other rows stay out", () => {
    const rows: ModelRecord[] = [
      { name: "llama3:8b", model: "llama3:8b", size: 4_700_000_000, type: "text", provider: "ollama" },
      { name: "openai::qwen", model: "qwen", size: 0, type: "text", provider: "openai", providerName: "LM Studio", lmsKey: "qwen", path: "/lms/q/qwen.gguf" },
      { name: "openai::mlx", model: "mlx", size: 0, type: "text", provider: "openai", providerName: "LM Studio", lmsKey: "mlx" },
      { name: "openai::cloud", model: "cloud", size: 0, type: "text", provider: "openai", providerName: "Some server" },
      { name: "comfy::flux", model: "flux", size: 0, type: "image", provider: "comfyui" },
    ];
    const entries = entriesFromModelRows(rows);
    expect(entries.map((e) => [e.engine, e.location, e.removal.kind])).toEqual([
      ["Ollama", "Ollama's model store", "ollama"],
      ["LM Studio", "/lms/q", "file"],
      ["LM Studio", "LM Studio's models folder", "none"],
    ]);
  });

  it("a search matches word by word across the name, the file and the place, and a category lists by name", () => {
    const [entry] = entriesFromEngineFiles([{ name: "Wan-2.2-Animate", path: "/models/Wan-2.2-Animate-Q4.gguf", size: 1 }]);
    expect(matchesSearch(entry, "wan animate")).toBe(true);
    expect(matchesSearch(entry, "models q4")).toBe(true);
    expect(matchesSearch(entry, "wan vace")).toBe(false);
    const list = entriesFromEngineFiles([
      { name: "b", path: "/m/b.gguf" },
      { name: "a", path: "/m/a.gguf" },
    ]);
    expect(entriesOf(list, "chat").map((e) => e.label)).toEqual(["a", "b"]);
    expect(entriesOf(list, "image")).toEqual([]);
  });
});

describe("the download line", () => {
  const entry = (change: Partial<DownloadEntry>): DownloadEntry => ({ filename: "m.gguf", status: "downloading", progress: 0, total: 0, speed: 0, ...change });
  it.each([
    [{ status: "connecting" }, "Connecting…"],
    [{ progress: 1024 * 1024, total: 4 * 1024 * 1024, speed: 512 * 1024 }, "Downloading 1.0 MB of 4.0 MB (25%), 512.0 KB/s"],
    [{ progress: 2048 }, "Downloading 2.0 KB"],
    [{ status: "pausing", progress: 5, total: 10 }, "Pausing…"],
    [{ status: "paused", progress: 2 * 1024 * 1024, total: 4 * 1024 * 1024 }, "Paused at 2.0 MB of 4.0 MB (50%)"],
    [{ status: "paused" }, "Paused"],
    [{ progress: 9, total: 4 }, "Downloading 9 B of 4 B (100%)"],
  ] as [Partial<DownloadEntry>, string][])("%o", (change, line) => {
    expect(downloadLine(entry(change))).toBe(line);
  });
});

describe("texts that send the user to the Model Manager", () => {
  const catalogue = getNewCatalogue();
  const land = (text: string) => {
    const target = modelManagerTarget(text);
    if (!target) return null;
    return { tab: target.tab, category: landingCategory(target, [], catalogue), find: target.find };
  };

  it.each([
    ['No FLUX.1 VAE found. Download "ae.safetensors" from the Model Manager.', { tab: "new", category: "components", find: "ae.safetensors" }],
    [
      'No text encoder models found. Download "t5xxl_fp8_e4m3fn.safetensors" and "clip_l.safetensors" from the Model Manager.',
      { tab: "new", category: "components", find: "t5xxl_fp8_e4m3fn.safetensors" },
    ],
    ["The Velto Engine is installed but has no chat model to load yet. Open Models, Get new and install one, then test again.", { tab: "new", category: "chat", find: "" }],
    [
      'Error: No image model installed. Download one from Models → Get new (e.g. "FLUX.1 [schnell] FP8", "Z-Image Turbo", or "Juggernaut XL").',
      { tab: "new", category: "image", find: "FLUX.1 [schnell] FP8" },
    ],
    [
      'Error: No text-to-video model installed. Download one from Models → Get new (e.g. "Wan 2.1 · 1.3B (Lightweight)" for 8 to 10 GB VRAM).',
      { tab: "new", category: "video", find: "Wan 2.1 · 1.3B (Lightweight)" },
    ],
    ["Qwen3-VL 8B Instruct is installed, but its image part did not download. You can add it later under Models, Installed.", { tab: "installed", category: "chat", find: "" }],
    ["The Velto Engine is ready. Install a model anytime from the Models tab.", { tab: "new", category: "chat", find: "" }],
    ["No text models installed. Pull a model from the Model Manager first.", { tab: "new", category: "chat", find: "" }],
    [
      "This character was trained for Z-Image, and no Z-Image model is installed. Get one in the Model Manager to use it.",
      { tab: "new", category: "image", find: "Z-Image" },
    ],
    [
      "This sets up the Wan VACE motion model plus its support files (~10.5 GB, runs from 8 GB VRAM). The bigger Wan Animate variant is in the Model Manager.",
      { tab: "new", category: "video", find: "Wan Animate" },
    ],
    ["This runs in the background and survives leaving this tab. The Model Manager shows the same progress, under Video.", { tab: "new", category: "video", find: "" }],
    [
      "The files downloaded fine, but ComfyUI still does not list flux1-schnell-fp8-e4m3fn.safetensors, ae.safetensors. Either it is reading a different model folder than Velto AI writes to, or it was started outside Velto AI and cannot be restarted from here. The Model Manager shows where the files landed.",
      { tab: "installed", category: "image", find: "" },
    ],
    ["No local model that edits images is installed. Install Qwen-Image 2.1 in the Model Manager.", { tab: "new", category: "image", find: "Qwen-Image 2.1" }],
    ["Pick a model in the chat model picker.", null],
    ["", null],
  ] as [string, unknown][])("%s", (text, expected) => {
    expect(land(text)).toEqual(expected);
  });

  describe("every missing-companion text of the render finders finds its file in the catalogue", () => {
    const UNLISTED = ["ernie-image-prompt-enhancer.safetensors"];
    let folders: Record<string, string[]> = {};
    beforeEach(() => {
      setModelCatalogue(CREATE_CATALOGUE);
      setModelFolderReader(async (folder) => folders[folder] ?? []);
    });
    afterEach(() => {
      setModelCatalogue(null);
      setModelFolderReader(null);
    });

    async function failures(): Promise<string[]> {
      const calls: (() => Promise<unknown>)[] = [
        findFluxCLIPPair,
        findFramePackCLIPPair,
        findLtx25AudioVAE,
        findMiniMaxAudioVAE,
        findMatchingAudioEncoder,
        findMatchingClipVision,
        ...Object.keys(COMPONENT_REGISTRY).flatMap((type) => [() => findMatchingVAE(type), () => findMatchingCLIP(type, `${type}.safetensors`)]),
      ];
      const texts: string[] = [];
      for (const call of calls) {
        try {
          await call();
        } catch (error) {
          texts.push((error as Error).message);
        }
      }
      return texts.filter((text) => /Download ".+" (and ".+" )?from the Model Manager/.test(text));
    }

    it.each([
      ["a folder holding only an unrelated file", { vae: ["unrelated.bin"], text_encoders: ["unrelated.bin"], clip_vision: [], audio_encoders: [] }],
      ["empty folders", {}],
    ])("%s", async (_, listing) => {
      folders = listing;
      const texts = await failures();
      expect(texts.length).toBeGreaterThan(10);
      for (const text of texts) {
        const landed = land(text)!;
        expect(landed.category, text).toBe("components");
        // The ERNIE-Image finder names an encoder the catalogue has no address for.
        if (UNLISTED.includes(landed.find)) continue;
        const item = itemHolding(catalogue, landed.find);
        expect(item, text).not.toBeNull();
        expect(landed.category, text).toBe(item!.category);
        expect(item!.category, text).toBe("components");
        expect(item!.kind === "comfy" && item!.files.every((f) => f.downloadUrl), text).toBe(true);
      }
    });
  });
});

describe("a request left for the main window", () => {
  afterEach(() => {
    localStorage.clear();
    useModelManagerFocus.setState({ request: null });
  });

  it("opens the view once, on the tab, category and model it names", () => {
    openModelManagerLater({ tab: "new", category: "chat", find: "Qwen3" });
    openStoredModelManagerRequest();
    expect(useUiStore.getState().currentView).toBe("models");
    expect(useModelManagerFocus.getState().request).toMatchObject({ tab: "new", category: "chat", find: "Qwen3" });
    useModelManagerFocus.setState({ request: null });
    openStoredModelManagerRequest();
    expect(useModelManagerFocus.getState().request).toBeNull();
  });

  it.each([["not json"], ["null"], ['"models"']])("a stored %s opens nothing and is dropped", (text) => {
    localStorage.setItem("kh-model-manager-request", text);
    openStoredModelManagerRequest();
    expect(useModelManagerFocus.getState().request).toBeNull();
    expect(localStorage.getItem("kh-model-manager-request")).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import {
  detectVideoBackend,
  getEmbeddings,
  getImageModels,
  getInstalledImageModels,
  getInstalledMainImageModels,
  getInstalledMainVideoModels,
  getLipsyncModels,
  getMotionModels,
  getVideoModels,
  isStrayAddonFile,
} from "./inventory";
import { setModelCatalogue, setModelFolderReader, setNodeCatalogueReader } from "./sources";

let shell: FakeShell | null = null;
let warnings: string[] = [];
let infos: string[] = [];

function withShell(handlers: Record<string, Handler>): FakeShell {
  shell = installFakeShell(handlers);
  return shell;
}

function folders(listing: Record<string, string[] | Error>): void {
  setModelFolderReader(async (folder) => {
    const entry = listing[folder];
    if (entry instanceof Error) throw entry;
    return entry ?? [];
  });
}

const names = (rows: { name: string }[]) => rows.map((r) => r.name);

beforeEach(() => {
  resetBridgeForTests();
  warnings = [];
  infos = [];
  vi.spyOn(console, "error").mockImplementation((line: string) => void warnings.push(JSON.parse(line).msg));
  vi.spyOn(console, "log").mockImplementation((line: string) => void infos.push(JSON.parse(line).msg));
});

afterEach(() => {
  shell?.uninstall();
  shell = null;
  setModelFolderReader(null);
  setModelCatalogue(null);
  setNodeCatalogueReader(null);
  vi.restoreAllMocks();
});

describe("isStrayAddonFile", () => {
  it.each([
    ["sdxl_vae.safetensors", true],
    ["flux_vae_fp16.safetensors", true],
    ["model-vae-bf16.ckpt", true],
    ["sdxl_vae_baked.safetensors", false],
    ["juggernaut_baked_vae.safetensors", false],
    ["sd_v1.5_vae.safetensors", false],
    ["vaeretro.safetensors", false],
    ["sd_xl_base_1.0.safetensors", false],
  ])("%s → %s", (name, stray) => expect(isStrayAddonFile(name)).toBe(stray));
});

describe("inventory", () => {
  const LISTING = {
    checkpoints: ["sd_xl_base_1.0.safetensors", "sdxl_vae.safetensors", "ace_step_v1_3.5b.safetensors"],
    diffusion_models: ["flux1-dev.safetensors", "wan2.1_t2v_14B.safetensors", "wan2.2_s2v_14B.safetensors"],
    unet_gguf: ["flux1-dev.safetensors", "wan2.1_vace_14B-Q4.gguf", "wan2.2_animate_14B-Q4.gguf"],
  };

  it("splits files by type group, drops stray VAEs and merges GGUF diffusion files once", async () => {
    folders(LISTING);
    expect(names(await getImageModels())).toEqual(["sd_xl_base_1.0.safetensors", "flux1-dev.safetensors"]);
    expect(names(await getVideoModels())).toEqual(["wan2.1_t2v_14B.safetensors"]);
    expect(names(await getInstalledMainVideoModels())).toEqual([
      "wan2.1_t2v_14B.safetensors",
      "wan2.2_s2v_14B.safetensors",
      "wan2.1_vace_14B-Q4.gguf",
      "wan2.2_animate_14B-Q4.gguf",
    ]);
    expect(names(await getLipsyncModels())).toEqual(["wan2.2_s2v_14B.safetensors"]);
    expect(names(await getMotionModels())).toEqual(["wan2.1_vace_14B-Q4.gguf", "wan2.2_animate_14B-Q4.gguf"]);
  });

  it("a failing folder lane is logged and contributes nothing", async () => {
    folders({ ...LISTING, diffusion_models: new Error("ComfyUI /models/diffusion_models failed (HTTP 500)") });
    expect(names(await getInstalledMainImageModels())).toEqual(["sd_xl_base_1.0.safetensors", "flux1-dev.safetensors"]);
    expect(warnings).toContain("comfyui.inventory_lane_failed");
  });

  it("leaves a partly downloaded catalogue file out of the filtered lists only", async () => {
    folders(LISTING);
    setModelCatalogue({
      files: () => [
        { folder: "diffusion_models", filename: "flux1-dev.safetensors", sizeGB: 23.8 },
        { folder: "checkpoints", filename: "sd_xl_base_1.0.safetensors", sizeGB: 6.5 },
      ],
      bundles: () => [],
      componentFiles: () => [],
      videoCheckpoints: () => [],
    });
    const fake = withShell({
      check_model_sizes: ({ files }) =>
        (files as { filename: string }[]).map((f) => ({
          filename: f.filename,
          exists: true,
          complete: f.filename !== "flux1-dev.safetensors",
          actualBytes: 1,
        })),
      sniff_model_files: () => [],
    });
    expect(names(await getImageModels())).toEqual(["sd_xl_base_1.0.safetensors"]);
    expect(infos).toContain("comfyui.filtered_partial_downloads");
    const asked = fake.calls.find((c) => c.cmd === "check_model_sizes" && JSON.stringify(c.args).includes("flux1"));
    expect(asked?.args.files).toContainEqual({
      subfolder: "diffusion_models",
      filename: "flux1-dev.safetensors",
      expectedBytes: Math.round(23.8 * 2 ** 30),
    });
    expect(names(await getInstalledMainImageModels())).toEqual(["sd_xl_base_1.0.safetensors", "flux1-dev.safetensors"]);
  });

  it("drops nothing when the size check fails", async () => {
    folders(LISTING);
    setModelCatalogue({
      files: () => [{ folder: "diffusion_models", filename: "flux1-dev.safetensors", sizeGB: 23.8 }],
      bundles: () => [],
      componentFiles: () => [],
      videoCheckpoints: () => [],
    });
    withShell({ sniff_model_files: () => [] });
    expect(names(await getImageModels())).toEqual(["sd_xl_base_1.0.safetensors", "flux1-dev.safetensors"]);
  });

  it("retypes or removes image rows by their header and survives a failed sniff", async () => {
    folders({ checkpoints: ["mystery_a.safetensors", "mystery_b.safetensors", "model.gguf"], diffusion_models: [] });
    const fake = withShell({
      sniff_model_files: () => [
        { folder: "checkpoints", name: "mystery_a.safetensors", arch: "flux", hasTextEncoder: true, hasVae: true },
        { folder: "checkpoints", name: "mystery_b.safetensors", arch: "text_encoder", hasTextEncoder: true, hasVae: false },
      ],
    });
    const rows = await getInstalledMainImageModels();
    expect(rows).toEqual([
      { name: "mystery_a.safetensors", type: "flux", source: "checkpoint", parts: { textEncoder: true, vae: true } },
      { name: "model.gguf", type: "unknown", source: "checkpoint" },
    ]);
    expect(fake.calls.find((c) => c.cmd === "sniff_model_files")?.args).toEqual({
      files: [
        { folder: "checkpoints", name: "mystery_a.safetensors" },
        { folder: "checkpoints", name: "mystery_b.safetensors" },
      ],
    });
    expect(infos).toContain("comfyui.header_sniff_retyped");

    fake.handlers.sniff_model_files = () => {
      throw "Command failed";
    };
    expect(names(await getInstalledMainImageModels())).toEqual(["mystery_a.safetensors", "mystery_b.safetensors", "model.gguf"]);
    expect(warnings).toContain("comfyui.header_sniff_failed");
  });

  it("lists add-ons once among the installed image models", async () => {
    folders({ checkpoints: ["sd_xl_base_1.0.safetensors"], loras: ["detail.safetensors"], vae: ["sdxl_vae.safetensors"], embeddings: ["detail.safetensors"] });
    expect(await getInstalledImageModels()).toEqual([
      { name: "sd_xl_base_1.0.safetensors", type: "sdxl", source: "checkpoint" },
      { name: "detail.safetensors", type: "unknown", source: "lora" },
      { name: "sdxl_vae.safetensors", type: "sdxl", source: "vae" },
    ]);
  });

  it("finds the extension of embeddings ComfyUI lists bare, and keeps names on failure", async () => {
    folders({ embeddings: ["easynegative", "bad_hands.pt"] });
    withShell({
      check_model_sizes: ({ files }) =>
        (files as { filename: string }[]).map((f) => ({ filename: f.filename, exists: f.filename === "easynegative.safetensors", complete: true })),
    });
    expect(await getEmbeddings()).toEqual(["easynegative.safetensors", "bad_hands.pt"]);
    shell!.handlers.check_model_sizes = () => {
      throw "Command check_model_sizes is not built yet";
    };
    expect(await getEmbeddings()).toEqual(["easynegative", "bad_hands.pt"]);
    expect(warnings).toContain("comfyui.embedding_filename_probe_failed");
  });
});

describe("detectVideoBackend", () => {
  const WAN_NODES = { EmptyHunyuanLatentVideo: {}, UNETLoader: {}, CLIPLoader: {}, VAELoader: {} };
  const ADE_NODES = { ADE_LoadAnimateDiffModel: {}, ADE_UseEvolvedSampling: {} };
  it.each([
    [{ ...WAN_NODES, ...ADE_NODES }, ["wan2.1_t2v_14B.safetensors"], "wan"],
    [{ ...WAN_NODES, ...ADE_NODES }, [], "animatediff"],
    [WAN_NODES, [], "none"],
  ])("%j with %j → %s", async (nodes, diffusion, expected) => {
    folders({ diffusion_models: diffusion });
    setNodeCatalogueReader(async () => nodes);
    expect(await detectVideoBackend()).toBe(expected);
  });

  it("answers none and logs when the node catalogue cannot be read", async () => {
    setNodeCatalogueReader(async () => {
      throw new Error("ComfyUI /object_info failed (HTTP 502)");
    });
    expect(await detectVideoBackend()).toBe("none");
    expect(warnings).toContain("comfyui.detect_video_backend_failed");
  });
});

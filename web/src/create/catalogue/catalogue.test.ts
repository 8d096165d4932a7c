import { afterEach, describe, expect, it } from "vitest";
import { lookupMissingNodes, nodePackCatalogue, setNodePackCatalogue } from "../../comfy/node_pack_catalogue";
import { bundleForVideoIntent, modelCatalogue, setModelCatalogue } from "../../comfy/models";
import type { CatalogueBundle } from "../../comfy/models/video";
import {
  COMPONENT_REGISTRY,
  CREATE_CATALOGUE,
  NODE_PACK_REGISTRY,
  allBundles,
  bundleFit,
  componentFiles,
  fileFit,
  fitLabel,
  fitNote,
  imageBundles,
  installedFileFigures,
  loraBundles,
  memoryFigures,
  missingAddressText,
  motionBundles,
  musicBundles,
  plugCreateCatalogue,
  slowLoadNote,
  splitQuantTag,
  talkingBundles,
  upscaleBundles,
  videoBundles,
  videoCheckpoints,
  WITHOUT_PUBLIC_HOME,
} from ".";

const byName = (name: string) => allBundles().find((b) => b.name === name)!;

describe("the bundle lists", () => {
  it("hold 44 bundles in six lists with distinct names and ids", () => {
    expect([imageBundles(), videoBundles(), musicBundles(), talkingBundles(), motionBundles(), upscaleBundles()].map((l) => l.length)).toEqual([
      18, 18, 3, 2, 2, 1,
    ]);
    const all = allBundles();
    expect(new Set(all.map((b) => b.name)).size).toBe(44);
    expect(new Set(all.map((b) => b.id)).size).toBe(44);
  });

  it("keep the telling rows", () => {
    expect(byName("Juggernaut XL V9 (Photorealistic)")).toMatchObject({ vramRequired: "6-8 GB", workflow: "sdxl", tier: "older" });
    expect(byName("Juggernaut XL V9 (Photorealistic)").files).toMatchObject([{ folder: "checkpoints", sizeGB: 6.5 }]);
    const schnell = byName("FLUX.1 [schnell] FP8 (Fast & Modern)");
    expect(schnell.vramRequired).toBe("8-10 GB");
    expect(schnell.files.map((f) => [f.folder, f.filename, f.sizeGB])).toEqual([
      ["diffusion_models", "flux1-schnell-fp8-e4m3fn.safetensors", 16.1],
      ["vae", "ae.safetensors", 0.31],
      ["text_encoders", "t5xxl_fp8_e4m3fn.safetensors", 4.55],
      ["text_encoders", "clip_l.safetensors", 0.23],
    ]);
    expect(byName("FramePack F1 (Image to Video)")).toMatchObject({ vramComfortGB: 8, customNodes: ["framepack-wrapper"] });
    expect(byName("Real-ESRGAN x4plus (Enhance Image)").files).toMatchObject([
      { folder: "upscale_models", sizeBytes: 67_040_989, sha256: expect.stringMatching(/^[0-9a-f]{64}$/) },
    ]);
    expect(allBundles().filter((b) => b.addonFor).map((b) => b.addonFor)).toEqual(
      expect.arrayContaining(["Krea 2 checkpoints", "SDXL models", "MiniMax H3"]),
    );
  });

  it("share the Wan text encoder and VAE between the talking-character and motion bundles", () => {
    const names = (b: CatalogueBundle) => b.files.map((f) => f.filename);
    for (const bundle of [...talkingBundles(), ...motionBundles()]) {
      expect(names(bundle)).toEqual(expect.arrayContaining(["wan_2.1_vae.safetensors", "umt5_xxl_fp8_e4m3fn_scaled.safetensors"]));
    }
    for (const bundle of allBundles().filter((b) => b.files.some((f) => f.filename.endsWith(".gguf")))) {
      expect(bundle.customNodes, bundle.name).toContain("gguf");
    }
  });

  it("name only node packs of the registry, and LoRA bundles are those with every file in loras", () => {
    for (const bundle of allBundles()) for (const key of bundle.customNodes ?? []) expect(NODE_PACK_REGISTRY, bundle.name).toHaveProperty(key);
    expect(loraBundles().map((b) => b.name)).toEqual(["Pixel Art XL · SDXL LoRA", "MiniMax H3 Turbo LoRA · 8 Steps"]);
  });

});

// Every file a user can install from the Create view: the bundles' files and
// the companions the registry names when a folder lacks one.
interface InstallRow {
  owner: string;
  filename: string;
  folder: string;
  url: string;
  sha256?: string;
  sizeBytes?: number;
}

const MODEL_HOSTS = new Set(["huggingface.co", "github.com"]);

function catalogueInstallRows(): InstallRow[] {
  return allBundles()
    .filter((b) => !(b.name in WITHOUT_PUBLIC_HOME))
    .flatMap((b) => b.files.map((f) => ({ owner: b.name, filename: f.filename, folder: f.folder, url: f.downloadUrl ?? "", sha256: f.sha256, sizeBytes: f.sizeBytes })));
}

function registryInstallRows(): InstallRow[] {
  return Object.entries(COMPONENT_REGISTRY).flatMap(([type, entry]) =>
    [...(entry.vae ? [entry.vae] : []), ...entry.textEncoders, ...(entry.extras ?? [])].map((c) => ({
      owner: `registry ${type}`,
      filename: c.downloadFilename,
      folder: c.subfolder,
      url: c.downloadUrl,
    })),
  );
}

const fileExtension = (name: string) => /\.[a-z0-9]+$/i.exec(name)?.[0].toLowerCase();

describe("every file a user can install", () => {
  const rows = [...catalogueInstallRows(), ...registryInstallRows()];

  it.each(rows.map((row) => [`${row.owner}: ${row.folder}/${row.filename}`, row] as const))(
    "%s has an https address on a model host, a name and a folder",
    (_, row) => {
      const url = new URL(row.url);
      expect(url.protocol).toBe("https:");
      expect(MODEL_HOSTS.has(url.hostname), url.hostname).toBe(true);
      if (url.hostname === "huggingface.co") expect(url.pathname).toMatch(/^\/[^/]+\/[^/]+\/resolve\/[^/]+\/.+/);
      expect(row.filename).toMatch(/^[^/\\]+$/);
      expect(row.folder).not.toBe("");
      // The file keeps the kind of the file it is downloaded from.
      expect(fileExtension(url.pathname)).toBe(fileExtension(row.filename));
      if (row.sha256 !== undefined) expect(row.sha256).toMatch(/^[0-9a-f]{64}$/);
      if (row.sizeBytes !== undefined) expect(Number.isSafeInteger(row.sizeBytes) && row.sizeBytes > 0).toBe(true);
    },
  );

  it("never downloads two different files under one name in one folder", () => {
    const seen = new Map<string, string>();
    for (const row of rows) {
      const key = `${row.folder}/${row.filename}`;
      const earlier = seen.get(key);
      if (earlier !== undefined) expect(row.url, `${row.owner}: ${key}`).toBe(earlier);
      else seen.set(key, row.url);
    }
  });

  it("leaves out only the bundles named as having no public home, and those fail by name", () => {
    for (const name of Object.keys(WITHOUT_PUBLIC_HOME)) {
      const bundle = byName(name);
      expect(bundle, name).toBeDefined();
      expect(bundle.files.every((f) => !f.downloadUrl)).toBe(true);
      expect(missingAddressText(bundle.files[0])).toContain(bundle.files[0].filename);
    }
  });
});

describe("the registries", () => {
  it("send VAEs to vae, text encoders to text_encoders and LTX 2.5's upscaler to latent_upscale_models", () => {
    for (const [type, entry] of Object.entries(COMPONENT_REGISTRY)) {
      if (entry.vae) expect(entry.vae.subfolder, type).toBe("vae");
      for (const e of entry.textEncoders) expect(e.subfolder, type).toBe("text_encoders");
    }
    expect(COMPONENT_REGISTRY.ltx25.extras?.map((c) => c.subfolder)).toEqual(["vae", "latent_upscale_models"]);
    expect(componentFiles("flux", "text_encoder")).toEqual(["t5xxl_fp8_e4m3fn.safetensors", "clip_l.safetensors"]);
    expect(componentFiles("ltx", "vae")).toEqual([]);
    expect(COMPONENT_REGISTRY.svd.loader).toBe("ImageOnlyCheckpointLoader");
  });

  it("the node packs: nine keys, prefixes, GGUF extras and rmbg's pin", () => {
    expect(Object.keys(NODE_PACK_REGISTRY)).toHaveLength(9);
    expect(NODE_PACK_REGISTRY["animatediff-evolved"].providesPrefixes).toEqual(["ADE_"]);
    expect(NODE_PACK_REGISTRY.videohelpersuite.providesPrefixes).toEqual(["VHS_"]);
    expect(NODE_PACK_REGISTRY.gguf.alsoProvides).toContain("QuadrupleCLIPLoaderGGUF");
    expect(NODE_PACK_REGISTRY.rmbg).toHaveProperty("commit");
  });
});

describe("graphics memory", () => {
  const bundle = (vramRequired: string, sizes: number[], stated?: number) => ({
    vramRequired,
    vramComfortStatedGB: stated,
    files: sizes.map((sizeGB, i) => ({ folder: "x", filename: `f${i}`, sizeGB })),
  });

  it.each([
    ["16 GB best, offloads on less", [9], undefined, 12, { vramMinGB: 0, vramComfortGB: 16 }, "Tight on your 12 GB card: runs, loading can be slow"],
    ["6-8 GB", [6.5], undefined, 8, { vramMinGB: 6, vramComfortGB: 8 }, "Fits your 8 GB card"],
    ["8-10 GB", [16.1], undefined, 12, { vramMinGB: 8, vramComfortGB: 17.6 }, "Tight on your 12 GB card: runs, loading can be slow"],
    ["6-8 GB", [23.9], 8, 8, { vramMinGB: 6, vramComfortGB: 8 }, "Fits your 8 GB card"],
    ["12", [], undefined, 7.6, { vramMinGB: 12, vramComfortGB: 12 }, "Needs more than your 8 GB card"],
    ["any", [], undefined, 4, { vramMinGB: 0, vramComfortGB: 0 }, "Fits your 4 GB card"],
  ])("%s with files %o (stated %s) on %s GB", (text, sizes, stated, card, figures, label) => {
    const f = memoryFigures(bundle(text, sizes, stated));
    expect(f).toEqual(figures);
    expect(fitLabel(bundleFit(f, card), card)).toBe(label);
  });

  it("without figures or a card nothing is judged", () => {
    expect(memoryFigures(bundle("lots", [1]))).toBeNull();
    expect(bundleFit({ vramMinGB: 6, vramComfortGB: 8 }, null)).toBe("unknown");
    expect(fitLabel("unknown", 8)).toBe("");
    expect(fileFit({ sizeGB: 7 }, 8)).toBe("tight");
    expect(fileFit({ sizeGB: 6.5 }, 8)).toBe("fits");
  });

  it("notes and slow loads", () => {
    expect(fitNote({ vramMinGB: 6, vramComfortGB: 8 })).toBe("Runs from 6 GB. Loads fully into graphics memory from 8 GB.");
    expect(fitNote({ vramMinGB: 0, vramComfortGB: 16 })).toBe(
      "Runs on smaller cards too, with part of the model kept outside graphics memory. Loads fully into graphics memory from 16 GB.",
    );
    expect(slowLoadNote("tight", 59_999)).toBeNull();
    expect(slowLoadNote("tight", 60_000)).toBe("This model is a tight fit for your graphics memory, so loading is slow.");
    expect(slowLoadNote("big", 90_000)).toBe("This model is larger than your graphics memory, so loading is slow.");
    expect(slowLoadNote("fits", 90_000)).toBeNull();
  });

  it("an installed file has figures only when every bundle holding it agrees", () => {
    const a = { id: "a", vramRequired: "6-8 GB", files: [{ folder: "vae", filename: "Shared.safetensors" }] };
    const b = { id: "b", vramRequired: "10-12 GB", files: [{ folder: "vae", filename: "shared.safetensors" }] };
    expect(installedFileFigures("shared.safetensors", [a, b])).toBeNull();
    expect(installedFileFigures("SHARED.safetensors", [a])).toEqual({ vramMinGB: 6, vramComfortGB: 8 });
    expect(installedFileFigures("other.safetensors", [a])).toBeNull();
  });
});

describe("plugged into the model code", () => {
  afterEach(() => {
    setModelCatalogue(null);
    setNodePackCatalogue(null);
  });

  it("answers the files, bundles, component names, AnimateDiff checkpoints and node packs", () => {
    plugCreateCatalogue();
    const catalogue = modelCatalogue();
    expect(catalogue.bundles()).toHaveLength(22);
    expect(catalogue.files().filter((f) => f.filename === "umt5_xxl_fp8_e4m3fn_scaled.safetensors")).toHaveLength(1);
    expect(catalogue.componentFiles("wan", "vae")).toEqual(["wan_2.1_vae.safetensors"]);
    expect(videoCheckpoints()).toEqual(["DreamShaper_8_pruned.safetensors"]);
    expect(bundleForVideoIntent(catalogue.bundles(), "text")?.name).toBe("Wan 2.1 · 1.3B (Lightweight)");
    expect(bundleForVideoIntent(catalogue.bundles(), "animate")?.name).toBe("Wan 2.2 · TI2V 5B (Image + Text to Video)");
    // The node-pack client maps a missing node type to its pack.
    expect(nodePackCatalogue()).toBe(NODE_PACK_REGISTRY);
    const [key, entry] = Object.entries(NODE_PACK_REGISTRY)[0];
    expect(lookupMissingNodes([entry.requiredNodes[0]]).installable.map((pack) => pack.key)).toEqual([key]);
  });
});

it.each([
  ["Qwen3-8B-Q4_K_M", "Qwen3-8B", "Q4_K_M"],
  ["gemma-3-12b-it-UD-Q5_K_XL", "gemma-3-12b-it", "UD-Q5_K_XL"],
  ["model.bf16", "model", "bf16"],
  ["mistral@iq4_xs", "mistral", "iq4_xs"],
  ["llama-3.1-8b", "llama-3.1-8b", null],
])("quantisation tag of %s", (name, head, tag) => expect(splitQuantTag(name)).toEqual({ head, tag }));

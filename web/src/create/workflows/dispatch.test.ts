// The front hands video strategies with a wiring of their own to the
// dedicated graphs, and turns their plain failures into download offers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setModelFolderReader, setNodeCatalogueReader, type NodeCatalogue } from "../../comfy/models";
import { REF2V_REFUSALS } from "../../comfy/models/video";
import { buildDynamicWorkflow } from "./dynamic_workflow";
import { WorkflowUnavailableError } from "./errors";
import { FIXTURE_FOLDERS, fullCatalogue, without } from "./graphs/testing/node_fixture";
import { graphFaults, idsOf } from "./graphs/testing/validate_graph";
import type { RenderRequest } from "./request";
import { scenarioCatalogue } from "./testing/generic_catalogue";

const logs: string[] = [];
beforeEach(() => {
  logs.length = 0;
  vi.spyOn(console, "log").mockImplementation((...args: unknown[]) => void logs.push(args.join(" ")));
});
afterEach(() => {
  setNodeCatalogueReader(null);
  setModelFolderReader(null);
  vi.restoreAllMocks();
});

const VIDEO: RenderRequest = {
  model: "",
  prompt: "waves at dusk",
  negativePrompt: "",
  seed: -5,
  steps: 20,
  cfgScale: 5,
  sampler: "euler",
  scheduler: "simple",
  width: 832,
  height: 480,
  batchSize: 1,
  frames: 33,
  fps: 16,
};

function use(nodes: NodeCatalogue, folders: Record<string, string[]> = FIXTURE_FOLDERS): NodeCatalogue {
  setNodeCatalogueReader(async () => nodes);
  setModelFolderReader(async (folder) => folders[folder] ?? []);
  return nodes;
}

async function failure(request: Partial<RenderRequest>): Promise<WorkflowUnavailableError> {
  const error = await buildDynamicWorkflow({ ...VIDEO, ...request }).then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(WorkflowUnavailableError);
  return error as WorkflowUnavailableError;
}

describe("dedicated video graphs", () => {
  it("an SVD model goes to the SVD graph with a normalised seed", async () => {
    const nodes = use(fullCatalogue({ checkpoints: ["svd_xt.safetensors"] }));
    const workflow = await buildDynamicWorkflow({ ...VIDEO, model: "svd_xt.safetensors", inputImage: "start.png" });
    expect(graphFaults(workflow, nodes)).toEqual([]);
    expect(idsOf(workflow, "SVD_img2vid_Conditioning")).toHaveLength(1);
    const seed = workflow[idsOf(workflow, "KSampler")[0]].inputs.seed as number;
    expect(seed).toBeGreaterThanOrEqual(0);
    expect(logs[0]).toBe("[dynamic-workflow] Strategy: svd (ImageOnlyCheckpointLoader available)");
    expect(logs[1]).toMatch(/^\[dynamic-workflow\] Built \d+ nodes: 1:ImageOnlyCheckpointLoader → 2:/);
  });

  it("a dedicated graph's missing file becomes a download offer under its strategy", async () => {
    use(fullCatalogue({ unets: ["wan2.2_ti2v_5B_fp16.safetensors"] }), { ...FIXTURE_FOLDERS, vae: ["wan_2.1_vae.safetensors"] });
    const error = await failure({ model: "wan2.2_ti2v_5B_fp16.safetensors" });
    expect(error.message).toBe('No Wan 2.2 VAE found. Download "wan2.2_vae.safetensors" from the Model Manager.');
    expect(error.strategy).toBe("wan22");
    expect(error.missing.map((m) => m.downloadFilename)).toEqual(["wan2.2_vae.safetensors"]);
  });

  it("a ComfyUI too old for LTX 2.5 is asked to update", async () => {
    use(without(fullCatalogue({ unets: ["ltx-2.5-distilled.safetensors"] }), "LTXVDualCFGGuider"));
    const error = await failure({ model: "ltx-2.5-distilled.safetensors" });
    expect(error.message).toBe("LTX 2.5 needs ComfyUI 0.32.0 or newer. Update ComfyUI in Settings.");
    expect(error.needsComfyUpdate).toBe(true);
  });
});

describe("reference video", () => {
  it("a Wan 2.1 VACE model with a picture builds the reference graph", async () => {
    const nodes = use(fullCatalogue({ unets: ["wan2.1_vace_14B_fp16.safetensors"] }));
    const workflow = await buildDynamicWorkflow({ ...VIDEO, model: "wan2.1_vace_14B_fp16.safetensors", inputImage: "me.png" });
    expect(graphFaults(workflow, nodes)).toEqual([]);
    expect(idsOf(workflow, "WanVaceToVideo")).toHaveLength(1);
  });

  it("its missing text encoder is offered from the Wan components", async () => {
    use(fullCatalogue({ unets: ["wan2.1_vace_14B_fp16.safetensors"] }), { ...FIXTURE_FOLDERS, text_encoders: ["clip_l.safetensors"] });
    const error = await failure({ model: "wan2.1_vace_14B_fp16.safetensors", inputImage: "me.png" });
    expect(error.strategy).toBe("unet_video");
    expect(error.missing.map((m) => m.downloadFilename)).toEqual(["umt5_xxl_fp8_e4m3fn_scaled.safetensors"]);
  });

  it.each([
    ["phantom_wan_14B.safetensors", REF2V_REFUSALS.phantom],
    ["wan2.1_vace_module_14B.safetensors", REF2V_REFUSALS.vaceModule],
  ])("%s is refused with its reason", async (model, text) => {
    use(fullCatalogue({ unets: [model] }));
    const error = await failure({ model, inputImage: "me.png" });
    expect(error.message).toBe(text);
  });
});

describe("the finished graph", () => {
  it("never names a class ComfyUI lacks", async () => {
    use(scenarioCatalogue({ checkpoints: ["sdxl_base.safetensors"], without: ["VAEDecode"] }));
    const error = await failure({ model: "sdxl_base.safetensors", frames: undefined });
    expect(error.message).toBe(
      "This model needs ComfyUI nodes this install does not have yet (VAEDecode). Update ComfyUI (Settings, AI Backends, Update ComfyUI), restart it, then generate again.",
    );
    expect(error.needsComfyUpdate).toBe(true);
  });
});

// A small node-pack catalogue for tests, shaped like the real registry: packs
// that provide node types by name, by prefix and by further names, one pinned.
import type { NodePackCatalogue } from "./node_pack_catalogue";

export const RMBG_PIN = "0123456789abcdef0123456789abcdef01234567";

export const TEST_NODE_PACK_CATALOGUE: NodePackCatalogue = {
  "animatediff-evolved": {
    repo: "https://github.com/packs-example/ComfyUI-AnimateDiff-Evolved",
    name: "ComfyUI-AnimateDiff-Evolved",
    requiredNodes: ["ADE_LoadAnimateDiffModel", "ADE_ApplyAnimateDiffModelSimple", "ADE_UseEvolvedSampling"],
    providesPrefixes: ["ADE_"],
  },
  videohelpersuite: {
    repo: "https://github.com/packs-example/ComfyUI-VideoHelperSuite",
    name: "ComfyUI-VideoHelperSuite",
    requiredNodes: ["VHS_VideoCombine", "VHS_LoadVideo"],
    providesPrefixes: ["VHS_"],
  },
  rmbg: {
    repo: "https://github.com/packs-example/ComfyUI-RMBG.git",
    name: "ComfyUI-RMBG",
    requiredNodes: ["RMBG"],
    commit: RMBG_PIN,
  },
  gguf: {
    repo: "https://github.com/packs-example/ComfyUI-GGUF",
    name: "ComfyUI-GGUF",
    requiredNodes: ["UnetLoaderGGUF"],
    alsoProvides: ["UnetLoaderGGUFAdvanced", "CLIPLoaderGGUF", "DualCLIPLoaderGGUF", "TripleCLIPLoaderGGUF", "QuadrupleCLIPLoaderGGUF"],
  },
  "framepack-wrapper": {
    repo: "https://github.com/packs-example/ComfyUI-FramePackWrapper",
    name: "ComfyUI-FramePackWrapper",
    requiredNodes: ["LoadFramePackModel", "FramePackSampler"],
  },
};

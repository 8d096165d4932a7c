// The ComfyUI node packs some bundles need, by key: the pack's name, its git
// repository, the node types it must provide (and the further ones or name
// prefixes it brings), and for some a tested commit to pin.
export interface NodePackEntry {
  repo: string;
  name: string;
  requiredNodes: readonly string[];
  alsoProvides?: readonly string[];
  providesPrefixes?: readonly string[];
  // Empty while no tested commit was checked: updates then follow the branch.
  commit?: string;
}

export type NodePackKey =
  | "animatediff-evolved"
  | "cogvideox-wrapper"
  | "framepack-wrapper"
  | "pyramidflow-wrapper"
  | "allegro"
  | "videohelpersuite"
  | "rmbg"
  | "gguf"
  | "controlnet-aux";

export const NODE_PACK_REGISTRY: Readonly<Record<NodePackKey, NodePackEntry>> = {
  "animatediff-evolved": {
    name: "ComfyUI-AnimateDiff-Evolved",
    repo: "https://github.com/Kosinkadink/ComfyUI-AnimateDiff-Evolved",
    requiredNodes: ["ADE_LoadAnimateDiffModel", "ADE_ApplyAnimateDiffModelSimple", "ADE_UseEvolvedSampling"],
    providesPrefixes: ["ADE_"],
  },
  "cogvideox-wrapper": {
    name: "ComfyUI-CogVideoXWrapper",
    repo: "https://github.com/kijai/ComfyUI-CogVideoXWrapper",
    requiredNodes: [
      "CogVideoXModelLoader",
      "CogVideoXCLIPLoader",
      "CogVideoXTextEncode",
      "CogVideoXEmptyLatents",
      "CogVideoXSampler",
      "CogVideoXVAEDecode",
    ],
  },
  "framepack-wrapper": {
    name: "ComfyUI-FramePackWrapper",
    repo: "https://github.com/kijai/ComfyUI-FramePackWrapper",
    requiredNodes: ["LoadFramePackModel", "FramePackSampler"],
  },
  "pyramidflow-wrapper": {
    name: "ComfyUI-PyramidFlowWrapper",
    repo: "https://github.com/kijai/ComfyUI-PyramidFlowWrapper",
    requiredNodes: ["PyramidFlowModelLoader", "PyramidFlowVAELoader", "PyramidFlowTextEncode", "PyramidFlowSampler", "PyramidFlowDecode"],
  },
  allegro: {
    name: "ComfyUI-Allegro",
    repo: "https://github.com/bombax-xiaoice/ComfyUI-Allegro",
    requiredNodes: ["AllegroModelLoader", "AllegroTextEncode", "AllegroSampler", "AllegroDecoder"],
  },
  videohelpersuite: {
    name: "ComfyUI-VideoHelperSuite",
    repo: "https://github.com/Kosinkadink/ComfyUI-VideoHelperSuite",
    requiredNodes: ["VHS_VideoCombine", "VHS_LoadVideo"],
    providesPrefixes: ["VHS_"],
  },
  rmbg: {
    name: "ComfyUI-RMBG",
    repo: "https://github.com/1038lab/ComfyUI-RMBG",
    requiredNodes: ["RMBG"],
    // Pinned to one tested commit; the release fills in the checked hash.
    commit: "",
  },
  gguf: {
    name: "ComfyUI-GGUF",
    repo: "https://github.com/city96/ComfyUI-GGUF",
    requiredNodes: ["UnetLoaderGGUF"],
    alsoProvides: ["UnetLoaderGGUFAdvanced", "CLIPLoaderGGUF", "DualCLIPLoaderGGUF", "TripleCLIPLoaderGGUF", "QuadrupleCLIPLoaderGGUF"],
  },
  "controlnet-aux": {
    name: "comfyui_controlnet_aux",
    repo: "https://github.com/Fannovel16/comfyui_controlnet_aux",
    requiredNodes: ["DWPreprocessor"],
  },
};

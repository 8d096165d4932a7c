// The Create model catalogue: bundles, companion files, node packs, memory
// fit, the Qwen enhancer rules and the installer loop.
import { setModelCatalogue, type ModelCatalogue } from "../../comfy/models/sources";
import { setNodePackCatalogue } from "../../comfy/node_pack_catalogue";
import { componentFiles } from "./components";
import { catalogueFiles, motionBundles, talkingBundles, videoBundles, videoCheckpoints } from "./lists";
import { NODE_PACK_REGISTRY } from "./node_packs";

export * from "./components";
export * from "./data";
export * from "./display_names";
export * from "./enhancer";
export * from "./installer";
export * from "./lists";
export * from "./memory";
export * from "./node_packs";

// The model code reads the bundles to pick a video model for a lane, so it
// gets the video, talking-character and motion bundles; the file list covers
// every bundle.
export const CREATE_CATALOGUE: ModelCatalogue = {
  files: catalogueFiles,
  bundles: () => [...videoBundles(), ...talkingBundles(), ...motionBundles()],
  componentFiles,
  videoCheckpoints,
};

// Hands the catalogue to the model code, and its node packs to the node-pack
// client, once at start.
let plugged = false;
export function plugCreateCatalogue(): void {
  if (plugged) return;
  plugged = true;
  setModelCatalogue(CREATE_CATALOGUE);
  setNodePackCatalogue(NODE_PACK_REGISTRY);
}
export * from "./install_defaults";

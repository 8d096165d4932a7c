// The dedicated video graphs and the operation workflows of the Create view.
export * from "./context";
export * from "./dedicated";
export * from "./video_common";
export { buildSvdWorkflow } from "./svd";
export { buildWan22Workflow } from "./wan22";
export { buildFramePackWorkflow } from "./framepack";
export { buildMiniMaxH3Workflow, FASTH3_IMAGE_REFUSAL } from "./minimax_h3";
export * from "./ltx25";
export * from "./vace_reference";
export * from "./op_request";
export * from "./music";
export * from "./talking_character";
export * from "./motion";
export * from "./upscale";
export * from "./local_ops";

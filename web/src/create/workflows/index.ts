// The Create view's ComfyUI workflow builders: the dynamic builder's front,
// its rules shared with the Create view, and the graphs it hands over to.
export * from "./background_removal";
export * from "./components";
export * from "./dynamic_workflow";
export * from "./edit_rules";
export * from "./errors";
export * from "./generic_graph";
export * from "./graph";
export * from "./loaders";
export * from "./loras";
export * from "./request";
export * from "./strategy";
export * from "./video_output";
export * from "./graphs";

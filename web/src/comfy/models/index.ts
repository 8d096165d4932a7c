// ComfyUI model inventory: model types by file name, generation defaults,
// video capabilities, companion-file finders and the installed-model lists.
export * from "./types";
export * from "./video";
export * from "./sources";
export * from "./companions";
export * from "./capabilities";
export * from "./inventory";

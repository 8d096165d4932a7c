// The local render run of the Create view and its neighbours.
export { useCreate, type CreateRun } from "./use_create";
export { generate, cancel, isRenderInFlight, rmbgDownloadLabel, RMBG_FILE, WS_CONNECT_MS } from "./render_run";
export { restartComfyForRender, RESTART_FAILED_TEXT, UNMANAGED_TEXT, type ComfyUpOutcome } from "./comfy_restart";
export { renderTicker } from "./ticker";
export { setRenderHooks, renderHooks, type RenderHooks, type PromptRewrite } from "./hooks";
export { pickModel, preRunCheck, VIDEO_MODELS_LOADING_TEXT } from "./model_pick";
export { renderRequestFrom, opRequestFrom, talkingFrames, EDIT_MAX_DENOISE } from "./requests";
export { trashGalleryFile } from "./gallery_trash";
export { setRenderDepsForTests, type RenderDeps } from "./deps";

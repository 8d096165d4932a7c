// Sends a local run on a Mac to its engine instead of ComfyUI: the picture
// lanes, the video lanes and music; other modes say why they cannot run.
import { isMlxImageModel } from "../../mac/mlx_image";
import type { CreateState } from "../create_store";
import type { PromptRewrite } from "../run/hooks";
import { enhanceImage, imageRun, removeBackground } from "./image_lanes";
import { store } from "./lane_run";
import { musicRun } from "./music_lane";
import { NO_VIDEO_MODEL_TEXT, videoRun } from "./video_lane";

export { cancelMacLane } from "./lane_run";

export const NOT_ON_MAC_TEXT = "This tool does not run locally on a Mac. Turn on Cloud to use it.";
export const NO_IMAGE_MODEL_TEXT = "No image model is installed on this Mac yet. Get one in Models, under Image.";

const VIDEO_INTENTS = new Set(["video", "animate", "extend", "motion", "lipsync"]);

/** True when a Mac lane ran the press (the ComfyUI lane is then skipped). */
export async function runMacLane(state: CreateState, prompt: PromptRewrite): Promise<boolean> {
  const intent = String(state.intent);
  if (intent === "removebg") await removeBackground(state);
  else if (intent === "upscale") await enhanceImage(state);
  else if (VIDEO_INTENTS.has(intent)) await videoRun(state, prompt);
  else if (intent === "music") await musicRun(state, prompt);
  else if ((intent === "image" || intent === "edit" || (intent === "character" && state.characterTab === "use")) && isMlxImageModel(state.imageModel)) {
    await imageRun(state, prompt);
  } else {
    const video = state.mode === "video";
    const list = video ? state.videoModelList : state.imageModelList;
    store().setError(list.length ? NOT_ON_MAC_TEXT : video ? NO_VIDEO_MODEL_TEXT : NO_IMAGE_MODEL_TEXT);
  }
  return true;
}

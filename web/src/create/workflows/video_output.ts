// What kind of video file this ComfyUI can write: MP4 needs the
// VideoHelperSuite pack; without it only animated WebP (or nothing).
import { readNodeCatalogue, type NodeCatalogue } from "../../comfy/models";

export interface VideoOutputCapability {
  mp4Capable: boolean;
  webpOnly: boolean;
  missingNodes: string[];
}

export function videoOutputCapabilityOf(nodes: NodeCatalogue): VideoOutputCapability {
  const mp4Capable = "VHS_VideoCombine" in nodes;
  return {
    mp4Capable,
    webpOnly: !mp4Capable && "SaveAnimatedWEBP" in nodes,
    missingNodes: mp4Capable ? [] : ["VHS_VideoCombine (ComfyUI-VideoHelperSuite)"],
  };
}

export async function checkVideoOutputCapability(): Promise<VideoOutputCapability> {
  return videoOutputCapabilityOf(await readNodeCatalogue());
}

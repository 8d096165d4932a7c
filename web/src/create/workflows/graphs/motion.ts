// Motion control: a character image performing the motion of a driving
// video, through the poses DWPose reads from it. Wan VACE models take the
// poses as a control video, other Wan models go through Wan Animate.
import { classifyModel, findMatchingCLIP, findMatchingVAE, type NodeCatalogue } from "../../../comfy/models";
import { installHintFor, WorkflowUnavailableError } from "../errors";
import { link, WorkflowGraph, type Workflow } from "../graph";
import { unetLoaderNode } from "../loaders";
import type { OpRenderRequest } from "./op_request";
import {
  addClipLoader,
  addTextEncode,
  addVideoDecode,
  createAndSaveVideo,
  finishGraph,
  loadScaledImage,
  positiveOr,
  requireNodes,
  sampleWanVideo,
  snapSize,
  snapWanLength,
  VIDEO_WITH_SOUND_FEATURE,
  VIDEO_WITH_SOUND_NODES,
} from "./video_common";

const FEATURE = "Motion control";
export const NO_POSE_EXTRACTOR_TEXT =
  "Motion control needs the pose extractor (DWPose) from the controlnet_aux node pack. Install it from the card above, then generate again.";
export const NO_DRIVING_VIDEO_TEXT = "Add the driving video whose motion the character should copy.";
export const NO_CHARACTER_IMAGE_TEXT = "Add the character image that should perform the motion.";
export const MOTION_DEFAULT_PROMPT = "a person moving naturally, high quality";

export async function buildMotionWorkflow(r: OpRenderRequest, seed: number, nodes: NodeCatalogue): Promise<Workflow> {
  requireNodes(nodes, ["LoadVideo", "GetVideoComponents"], FEATURE);
  if (!("DWPreprocessor" in nodes)) {
    throw new WorkflowUnavailableError(NO_POSE_EXTRACTOR_TEXT, {
      strategy: "unavailable",
      installHint: installHintFor("comfyui_controlnet_aux"),
    });
  }
  if (!r.drivingVideo) throw new Error(NO_DRIVING_VIDEO_TEXT);
  if (!r.refImage) throw new Error(NO_CHARACTER_IMAGE_TEXT);
  const vace = classifyModel(r.model) === "wanvace";
  requireNodes(nodes, [vace ? "WanVaceToVideo" : "WanAnimateToVideo", "TrimVideoLatent"], FEATURE);
  requireNodes(nodes, VIDEO_WITH_SOUND_NODES, VIDEO_WITH_SOUND_FEATURE);
  const size = snapSize(r, { width: 832, height: 480 }, 16, 16);
  const length = snapWanLength(positiveOr(r.frames, 77));
  const [clipName, vaeName] = await Promise.all([findMatchingCLIP("wan", r.model), findMatchingVAE("wan")]);

  const g = new WorkflowGraph();
  const unet = unetLoaderNode(g, r.model, nodes);
  const clip = addClipLoader(g, clipName, "wan");
  const vae = g.add("VAELoader", { vae_name: vaeName });
  const positive = addTextEncode(g, r.prompt.trim() || MOTION_DEFAULT_PROMPT, link(clip));
  const negative = addTextEncode(g, r.negativePrompt || "", link(clip));
  const driving = g.add("LoadVideo", { file: r.drivingVideo });
  const components = g.add("GetVideoComponents", { video: link(driving) });
  const poses = g.add("DWPreprocessor", {
    image: link(components, 0),
    detect_hand: "enable",
    detect_body: "enable",
    detect_face: "enable",
    resolution: Math.min(size.width, size.height),
    bbox_detector: "yolox_l.onnx",
    pose_estimator: "dw-ll_ucoco_384.onnx",
  });
  const character = loadScaledImage(g, r.refImage, size);
  const shared = {
    positive: link(positive),
    negative: link(negative),
    vae: link(vae),
    width: size.width,
    height: size.height,
    length,
    batch_size: 1,
  };
  const conditioning = vace
    ? g.add("WanVaceToVideo", { ...shared, strength: 1, control_video: link(poses), reference_image: link(character) })
    : g.add("WanAnimateToVideo", {
        ...shared,
        reference_image: link(character),
        pose_video: link(poses),
        continue_motion_max_frames: 5,
        video_frame_offset: 0,
      });
  const sampled = sampleWanVideo(g, unet, conditioning, seed, r);
  const trimmed = g.add("TrimVideoLatent", { samples: link(sampled), trim_amount: link(conditioning, 3) });
  const frames = addVideoDecode(g, link(trimmed), link(vae), nodes);
  createAndSaveVideo(g, link(frames), positiveOr(r.fps, 16), link(components, 1), r.prompt, nodes);
  return finishGraph(g, nodes, FEATURE);
}

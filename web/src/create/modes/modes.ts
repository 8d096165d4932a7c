// The twelve modes of the Create view, in the order of the mode bar.
import {
  Eraser,
  FastForward,
  Film,
  Image as ImageIcon,
  Maximize,
  Mic,
  Music,
  PersonStanding,
  Scissors,
  User,
  Video,
  WandSparkles,
  type LucideIcon,
} from "lucide-react";
import type { Intent } from "../store/types";
import { MUSIC_STYLE_PLACEHOLDER } from "./music_texts";

/** A Create mode is named by the intent it sets. */
export type ModeId = Intent;

export type ModeCapability = "inpaint-nodes" | "rmbg" | "dwpose";
export type ModeModels = "image" | "video" | "upscale" | "lipsync" | "audio" | "motion";

export interface CreateMode {
  id: ModeId;
  label: string;
  short: string;
  icon: LucideIcon;
  placeholder: string;
  needsSource: boolean;
  needsPrompt: boolean;
  allowsMask: boolean;
  isVideo: boolean;
  capability?: ModeCapability;
  requiresModels?: ModeModels;
  cloudOnly: boolean;
  hasLocalLane: boolean;
  localPrompt: boolean;
  examples: readonly string[];
}

const FLAGS = {
  needsSource: false,
  needsPrompt: false,
  allowsMask: false,
  isVideo: false,
  cloudOnly: false,
  hasLocalLane: false,
  localPrompt: false,
  examples: [] as readonly string[],
};

export const CREATE_MODES: readonly CreateMode[] = [
  {
    ...FLAGS,
    id: "image",
    label: "Image",
    short: "Image",
    icon: ImageIcon,
    placeholder: "Describe your image…",
    needsPrompt: true,
    requiresModels: "image",
    examples: [
      "a lighthouse at dusk, dramatic storm clouds, cinematic",
      "a neon alley in the rain, reflections, moody",
      "a cozy reading nook by a window, warm morning light",
    ],
  },
  {
    ...FLAGS,
    id: "edit",
    label: "Edit / Image to Image",
    short: "Edit",
    icon: WandSparkles,
    placeholder: "Describe the new look. Leave the mask empty to restyle the whole image, or paint an area to change just that…",
    needsSource: true,
    needsPrompt: true,
    allowsMask: true,
    capability: "inpaint-nodes",
    requiresModels: "image",
    examples: ["turn this photo into a watercolor painting", "make it a snowy winter scene", "repaint it in a neon cyberpunk style"],
  },
  {
    ...FLAGS,
    id: "removebg",
    label: "Remove Background",
    short: "Cutout",
    icon: Scissors,
    placeholder: "",
    needsSource: true,
    capability: "rmbg",
  },
  {
    ...FLAGS,
    id: "upscale",
    label: "Enhance Image",
    short: "Enhance",
    icon: Maximize,
    placeholder: "",
    needsSource: true,
    cloudOnly: true,
    hasLocalLane: true,
    requiresModels: "upscale",
  },
  {
    ...FLAGS,
    id: "eraser",
    label: "Erase Object",
    short: "Erase",
    icon: Eraser,
    placeholder: "",
    needsSource: true,
    allowsMask: true,
    cloudOnly: true,
  },
  {
    ...FLAGS,
    id: "video",
    label: "Video",
    short: "Video",
    icon: Video,
    placeholder: "Describe the motion and the scene…",
    needsPrompt: true,
    isVideo: true,
    requiresModels: "video",
    examples: ["a wave breaking on rocks in slow motion, cinematic", "timelapse of clouds over a mountain range"],
  },
  {
    ...FLAGS,
    id: "animate",
    label: "Animate Image",
    short: "Animate",
    icon: Film,
    placeholder: "Describe how the image should move…",
    needsSource: true,
    needsPrompt: true,
    isVideo: true,
    requiresModels: "video",
    examples: ["slow zoom in, subtle parallax", "hair and clothes moving in the wind"],
  },
  {
    ...FLAGS,
    id: "character",
    label: "Dudoziruz Uroved",
    short: "Character",
    icon: User,
    placeholder: "Describe the scene for your character…",
    cloudOnly: true,
    hasLocalLane: true,
  },
  {
    ...FLAGS,
    id: "lipsync",
    label: "Talking Character",
    short: "Lipsync",
    icon: Mic,
    placeholder: "",
    isVideo: true,
    cloudOnly: true,
    hasLocalLane: true,
    requiresModels: "lipsync",
  },
  {
    ...FLAGS,
    id: "music",
    label: "Music",
    short: "Music",
    icon: Music,
    placeholder: MUSIC_STYLE_PLACEHOLDER,
    needsPrompt: true,
    cloudOnly: true,
    hasLocalLane: true,
    requiresModels: "audio",
    examples: ["dreamy lofi hip hop, vinyl crackle, mellow keys", "epic orchestral trailer, driving percussion", "upbeat synthwave, retro 80s arps"],
  },
  {
    ...FLAGS,
    id: "extend",
    label: "Extend Video",
    short: "Extend",
    icon: FastForward,
    placeholder: "Describe how the clip should continue…",
    needsPrompt: true,
    isVideo: true,
    cloudOnly: true,
    hasLocalLane: true,
    requiresModels: "video",
  },
  {
    ...FLAGS,
    id: "motion",
    label: "Motion Control",
    short: "Motion",
    icon: PersonStanding,
    placeholder: "Optional: describe the scene or the style…",
    localPrompt: true,
    isVideo: true,
    capability: "dwpose",
    cloudOnly: true,
    hasLocalLane: true,
    requiresModels: "motion",
  },
];

export function modeById(id: string): CreateMode | undefined {
  return CREATE_MODES.find((mode) => mode.id === id);
}

// The Mac LoRA folder: the three LoRA commands, and the short notes and
// refusal badges made from what the backend found inside each file (its key
// format and how it scales its layers).
import { callMacCommand } from "./mac_command";

/** The interface event other views send after adding or removing a LoRA. */
export const MLX_LORAS_CHANGED = "mlx-loras-changed";
export const MAC_LORA_MODEL_FAMILIES = ["Qwen-Image 2.1", "Qwen-Image 2512", "Z-Image Turbo", "FLUX.2 klein 4B"] as const;
export const MAC_LORA_MODELS = `an image model whose name ends in 4-bit or 8-bit (${MAC_LORA_MODEL_FAMILIES.join(", ")})`;

export type MlxLoraKeys = "peft" | "kohya" | "other" | "unreadable";
export type MlxLoraAlpha = "none" | "uniform" | "mixed";

/** One file of the LoRA folder, as `mlx_loras` lists it. */
export interface MlxLoraFile {
  name: string;
  sizeBytes?: number;
  keys?: MlxLoraKeys | string;
  alpha?: MlxLoraAlpha | string;
}

/** The video engine a LoRA is meant for: "ltx", another one, or none for image models. */
export type LoraVideoEngine = "ltx" | string | null | undefined;

const UNREADABLE_TEXT = "Not a readable safetensors file. It may be an incomplete download.";

export async function listMlxLoras(): Promise<{ dir: string; loras: MlxLoraFile[] }> {
  const answer = await callMacCommand("mlx_loras");
  return {
    dir: typeof answer?.dir === "string" ? answer.dir : "",
    loras: Array.isArray(answer?.loras) ? (answer.loras as MlxLoraFile[]) : [],
  };
}

export function openMlxLoraFolder(): Promise<unknown> {
  return callMacCommand("mlx_loras_open_folder");
}

export function deleteMlxLora(name: string): Promise<{ ok: boolean; name: string }> {
  return callMacCommand("mlx_lora_delete", { name });
}

export function mlxLoraKeysNote(keys: string | null | undefined): string | null {
  switch (keys) {
    case "kohya":
      return "Kohya format. Z-Image, FLUX.2 and Qwen-Image read it, Qwen-Image 2.1 does not.";
    case "other":
      return "Not a plain LoRA. The image engine may refuse it.";
    case "unreadable":
      return UNREADABLE_TEXT;
    default:
      return null;
  }
}

export function mlxLoraAlphaNote(alpha: string | null | undefined): string | null {
  if (alpha !== "mixed") return null;
  return "Sets its own weight for each layer. Qwen-Image 2.1 on a Mac runs every layer at the strength you set, which can come out stronger than in ComfyUI.";
}

/** The badge of a LoRA the chosen model or video engine will not read, or null. */
export function mlxLoraRefusal(
  keys: string | null | undefined,
  isQwen21: boolean,
  videoEngine?: LoraVideoEngine,
): { label: string; title: string } | null {
  if (keys === "unreadable") return { label: "not readable", title: UNREADABLE_TEXT };
  if (isQwen21 && keys === "kohya") {
    return {
      label: "Kohya format",
      title:
        "Qwen-Image 2.1 reads LoRAs with lora_A and lora_B keys, the diffusers and ComfyUI format. This file is in the Kohya format, which Z-Image, FLUX.2 and Qwen-Image read.",
    };
  }
  if (isQwen21 && keys === "other") {
    return { label: "not a plain LoRA", title: "Qwen-Image 2.1 reads plain LoRAs with lora_A and lora_B keys only." };
  }
  if (videoEngine === "ltx" && keys === "kohya") {
    return {
      label: "Kohya format",
      title: "LTX on a Mac reads LoRAs with lora_A and lora_B keys, the format of the LTX trainer and of ComfyUI. This file is in the Kohya format.",
    };
  }
  if (videoEngine && keys === "other") {
    return {
      label: "not a plain LoRA",
      title:
        videoEngine === "ltx"
          ? "LTX on a Mac reads plain LoRAs with lora_A and lora_B keys only."
          : "Wan on a Mac reads plain LoRAs with lora_A and lora_B or lora_down and lora_up keys.",
    };
  }
  return null;
}

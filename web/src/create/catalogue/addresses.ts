// Download addresses of catalogue files. Only addresses known with confidence
// are filled in; the rest stay empty, and the installer skips such files.
// No SHA-256 is written here that was not checked against the real file.
export function hfFile(repo: string, path: string): string {
  return `https://huggingface.co/${repo}/resolve/main/${path}`;
}

const WAN21 = "Comfy-Org/Wan_2.1_ComfyUI_repackaged";
const WAN22 = "Comfy-Org/Wan_2.2_ComfyUI_Repackaged";

export const WAN_VAE = hfFile(WAN21, "split_files/vae/wan_2.1_vae.safetensors");
export const WAN_CLIP = hfFile(WAN21, "split_files/text_encoders/umt5_xxl_fp8_e4m3fn_scaled.safetensors");
export const wan21File = (path: string) => hfFile(WAN21, `split_files/${path}`);
export const wan22File = (path: string) => hfFile(WAN22, `split_files/${path}`);
export const FLUX_TEXT_ENCODERS = "comfyanonymous/flux_text_encoders";

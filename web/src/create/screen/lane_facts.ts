// The facts of the current lane the mode rules read: which lane, whether
// this is a Mac, and on a Mac what is installed.
import { isMacOS } from "../../bridge/shell";
import { isMlxImageHost } from "../../mac/mlx_image";
import type { CreateState } from "../create_store";
import type { LaneFacts, MacModeFacts } from "../modes";

export function macModeFacts(state: Pick<CreateState, "videoModelList" | "imageModelList" | "mlxUpscale" | "audioModelList" | "motionModelList" | "lipsyncModelList">): MacModeFacts {
  return {
    startImageVideo: state.videoModelList.some((entry) => entry.startImage === "required" || entry.startImage === "optional"),
    modelEdits: state.imageModelList.some((entry) => typeof entry.editImages === "number" && entry.editImages > 0),
    upscaler: state.mlxUpscale,
    musicEngine: state.audioModelList.length > 0,
    motionModel: state.motionModelList.length > 0,
    talkingTab: state.lipsyncModelList.length > 0 || state.videoModelList.some((entry) => !!entry.mlxVideo?.talking),
  };
}

/** The Mac lanes run on this host. */
export const onMac = (): boolean => isMacOS() || isMlxImageHost();

export function laneFacts(state: Parameters<typeof macModeFacts>[0] & Pick<CreateState, "backend">): LaneFacts {
  const mac = onMac();
  return { backend: state.backend, isMac: mac, mac: mac ? macModeFacts(state) : undefined };
}

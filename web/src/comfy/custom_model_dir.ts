// Hands the user's custom model folder to ComfyUI's extra model paths.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";

export interface CustomModelDirSync {
  status: string;
  folders: string[];
}

export async function syncCustomModelDir(folder: string): Promise<CustomModelDirSync> {
  try {
    const answer = (await backendCall("sync_custom_model_paths", { dir: String(folder ?? "").trim() })) as Partial<CustomModelDirSync> | null;
    return {
      status: typeof answer?.status === "string" ? answer.status : "unknown",
      folders: Array.isArray(answer?.folders) ? answer.folders.filter((item): item is string => typeof item === "string") : [],
    };
  } catch (error) {
    logger.warn("[models] custom model folder not handed to ComfyUI", { error: error instanceof Error ? error.message : String(error) });
    return { status: "unknown", folders: [] };
  }
}

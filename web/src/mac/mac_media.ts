// The Mac video commands the install flows use, and the two memory rules of
// the Mac media catalogues (video and music models).
import { getSharedGpuMemoryGb } from "../backends/ollama/machine";
import type { CommandAnswer } from "../bridge/commands";
import { gbToBytes } from "../ui/format";
import { callMacCommand } from "./mac_command";

/** The Motion Control part of the video lane: an install id of its own. */
export const MOTION_CONTROL_ID = "ltx-2.3-motion-control";
export const MOTION_CONTROL_NAME = "Motion Control for LTX-2.3";

/** `video_status`, as the install flows read it. */
export interface MacVideoStatus {
  available?: boolean;
  appleSilicon?: boolean;
  mlxInstalled?: boolean;
  ltx2MlxInstalled?: boolean;
  motionInstalled?: boolean;
  running?: boolean;
  [member: string]: unknown;
}

/** One item of `video_list_models`, with `sizeBytes` added. */
export interface MacVideoModel {
  id: string;
  name: string;
  family?: string;
  sizeGB?: number | null;
  sizeBytes: number;
  minRamGB?: number;
  recommendedRamGB?: number;
  textEncoderGB?: number;
  starter?: boolean;
  unfiltered?: boolean;
  requiresImage?: boolean;
  installed?: boolean;
  talking?: boolean;
  talkingGB?: number;
  talkingReady?: boolean;
  [member: string]: unknown;
}

/** What the memory rules read of a catalogue model. */
export interface MemoryNeeds {
  minRamGB?: number | null;
  recommendedRamGB?: number | null;
}

/** The memory a model asks for: its recommended memory, else its minimum, else nothing. */
export function requiredMemoryGb(model: MemoryNeeds): number {
  const figure = model.recommendedRamGB ?? model.minRamGB;
  return typeof figure === "number" && Number.isFinite(figure) ? figure : 0;
}

/** True when the memory is unknown (missing or 0) or, rounded to whole GB, at least what the model asks for. */
export function modelFitsMemory(model: MemoryNeeds, memoryGb: number | null | undefined): boolean {
  if (!knownMemory(memoryGb)) return true;
  return Math.round(memoryGb) >= requiredMemoryGb(model);
}

export function knownMemory(memoryGb: number | null | undefined): memoryGb is number {
  return typeof memoryGb === "number" && Number.isFinite(memoryGb) && memoryGb > 0;
}

/** This Mac's memory in GB for the install flows (0 when unknown). */
export function machineMemoryGb(): Promise<number> {
  return getSharedGpuMemoryGb();
}

// ---- video commands ----------------------------------------------------------

export function videoStatus(): Promise<MacVideoStatus> {
  return callMacCommand("video_status") as Promise<MacVideoStatus>;
}

export async function listMacVideoModels(): Promise<MacVideoModel[]> {
  const answer = await callMacCommand("video_list_models");
  const list = (Array.isArray(answer) ? answer : []) as MacVideoModel[];
  return list.map((model) => ({ ...model, sizeBytes: gbToBytes(Number(model.sizeGB ?? 0)) }));
}

export function installVideoEngine(): Promise<CommandAnswer<"video_install_mlx">> {
  return callMacCommand("video_install_mlx");
}

export function getVideoEngineInstallStatus(): Promise<CommandAnswer<"video_install_mlx_status">> {
  return callMacCommand("video_install_mlx_status");
}

/** Installs a video model, or one of its parts ("talking"); Motion Control is the id `MOTION_CONTROL_ID`. */
export function installVideoModel(id: string, part?: string | null): Promise<CommandAnswer<"video_install_model">> {
  return callMacCommand("video_install_model", part ? { id, part } : { id });
}

export function getVideoModelInstallStatus(): Promise<CommandAnswer<"video_install_model_status">> {
  return callMacCommand("video_install_model_status");
}

export function cancelVideoModelInstall(): Promise<CommandAnswer<"video_cancel_model_install">> {
  return callMacCommand("video_cancel_model_install");
}

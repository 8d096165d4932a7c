// The Mac media commands the Create view's video and music lanes drive:
// staging inputs where the engines can read them, starting, following and
// cancelling a video or music run, and reading a finished file.
import { backendCall } from "../bridge/backend";
import { callMacCommand } from "./mac_command";

export interface VideoRunStatus {
  status?: string;
  logs?: string[];
  error?: string | null;
  [member: string]: unknown;
}

export interface MusicRunStatus {
  run?: string;
  status?: string;
  percent?: number;
  phase?: string;
  step?: number;
  steps?: number;
  detail?: string;
  output?: string;
  error?: string | null;
  [member: string]: unknown;
}

export async function stageStartImage(data: string): Promise<string> {
  return (await callMacCommand("video_stage_start_image", { data })).path;
}

export async function stageVoice(data: string): Promise<string> {
  return (await callMacCommand("video_stage_voice", { data })).path;
}

export async function stageMotionVideo(data: string): Promise<string> {
  return (await callMacCommand("video_stage_motion_video", { data })).path;
}

/** Starts a Mac video run; answers the file the clip will be written to. */
export async function generateMacVideo(values: Record<string, unknown>): Promise<{ output: string }> {
  const answer = await callMacCommand("video_generate", values as never);
  return { output: String((answer as { output?: unknown })?.output ?? "") };
}

export async function macVideoProgress(): Promise<VideoRunStatus> {
  return ((await callMacCommand("video_progress")) ?? {}) as VideoRunStatus;
}

export function cancelMacVideo(): Promise<unknown> {
  return callMacCommand("video_cancel");
}

/** A finished media file as base64 data. */
export function readMediaFile(path: string): Promise<string> {
  return backendCall("read_media_file", { path });
}

export function generateMacMusic(values: { prompt: string; lyrics?: string; seconds: number; seed?: number; run: string }): Promise<unknown> {
  return callMacCommand("mlx_music_generate", values);
}

export async function macMusicProgress(): Promise<MusicRunStatus> {
  return ((await callMacCommand("mlx_music_progress")) ?? {}) as MusicRunStatus;
}

export function cancelMacMusic(run: string): Promise<unknown> {
  return callMacCommand("mlx_music_cancel", { run });
}

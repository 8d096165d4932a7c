// Files in and out of ComfyUI: uploads of source images and media, output
// addresses, output lists from history records, and base64 reads.
import { backendCall, fetchLocalhostBytes } from "../bridge/backend";
import { comfyuiUrl } from "./address";
import { isDesktopShell } from "../bridge/shell";

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"]);
const AUDIO_EXTENSIONS = new Set(["mp3", "wav", "flac", "ogg", "opus", "m4a"]);

function baseName(name: string): string {
  const parts = String(name ?? "").split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

function splitExtension(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { stem: name, extension: "" };
  return { stem: name.slice(0, dot), extension: name.slice(dot + 1) };
}

function safeStem(stem: string, fallback: string): string {
  const cleaned = (stem || fallback).replace(/[^A-Za-z0-9._-]+/g, "_").slice(0, 64);
  return cleaned || fallback;
}

function extensionForType(type: string): string {
  const subtype = String(type ?? "").toLowerCase().split("/")[1]?.split(";")[0]?.trim() ?? "";
  if (subtype === "jpeg") return "jpg";
  if (["webp", "gif", "bmp", "tiff"].includes(subtype)) return subtype;
  return "png";
}

/** A file name ComfyUI stores safely: kept when it already names an image. */
export function ensureImageFilename(name: string, type: string): string {
  const base = baseName(name);
  const { stem, extension } = splitExtension(base);
  if (IMAGE_EXTENSIONS.has(extension.toLowerCase())) return base;
  return `${safeStem(stem, "kh_input")}.${extensionForType(type)}`;
}

function mediaFilename(name: string): string {
  const { stem, extension } = splitExtension(baseName(name));
  const cleanExtension = extension.replace(/[^A-Za-z0-9]/g, "").toLowerCase() || "bin";
  return `${safeStem(stem, "kh_media")}.${cleanExtension}`;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function upload(file: Blob, filename: string, contentType: string, failure: string, bodyLimit: number | null): Promise<string> {
  const url = comfyuiUrl("/upload/image");
  if (isDesktopShell()) {
    let name: unknown;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const answer = await backendCall("comfy_upload_image", { url, filename, contentType, fileBytes: bytes });
      name = (typeof answer === "string" ? JSON.parse(answer) : answer)?.name;
    } catch (error) {
      throw new Error(failure + errorText(error));
    }
    if (typeof name !== "string" || !name) throw new Error(failure + "ComfyUI named no stored file.");
    return name;
  }
  const form = new FormData();
  form.append("image", file, filename);
  form.append("overwrite", "true");
  const response = await fetch(url, { method: "POST", body: form });
  if (!response.ok) {
    const body = bodyLimit === null ? "" : (await response.text().catch(() => "")).slice(0, bodyLimit);
    throw new Error(`${failure}HTTP ${response.status}${body ? ", " + body : ""}`);
  }
  const answer = (await response.json().catch(() => null)) as { name?: unknown } | null;
  if (typeof answer?.name !== "string" || !answer.name) throw new Error(failure + "ComfyUI named no stored file.");
  return answer.name;
}

/** Uploads a source image and answers the name ComfyUI stored it under. */
export async function uploadImage(file: File | Blob): Promise<string> {
  if (!file || file.size === 0) {
    throw new Error("Failed to upload image: the source image is empty (0 bytes), it could not be read from ComfyUI.");
  }
  const contentType = file.type || "image/png";
  const filename = ensureImageFilename((file as File).name ?? "", contentType);
  return upload(file, filename, contentType, "Failed to upload image: ", 300);
}

/** Uploads a media file (audio, video) under a safe form of `name`. */
export async function uploadMediaFile(file: File | Blob, name?: string): Promise<string> {
  if (!file || file.size === 0) throw new Error("Failed to upload media: the file is empty (0 bytes).");
  const filename = mediaFilename(name ?? (file as File).name ?? "");
  return upload(file, filename, file.type || "application/octet-stream", "Failed to upload media: ", null);
}

/** ComfyUI's address of a stored file. */
export function getImageUrl(filename: string, subfolder = "", type = "output", cacheBreaker?: number | string): string {
  let path = `/view?filename=${encodeURIComponent(filename)}&subfolder=${encodeURIComponent(subfolder)}&type=${encodeURIComponent(type)}`;
  if (cacheBreaker !== undefined && cacheBreaker !== null && cacheBreaker !== "") path += `&t=${cacheBreaker}`;
  return comfyuiUrl(path);
}

const BASE64_SLICE = 32_768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + BASE64_SLICE));
  }
  return btoa(binary);
}

/** The bytes at an address as base64: blob and data addresses directly, others through the backend. */
export async function fetchComfyImageBase64(address: string): Promise<string> {
  let bytes: Uint8Array;
  if (address.startsWith("blob:") || address.startsWith("data:")) {
    const response = await fetch(address);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    bytes = new Uint8Array(await response.arrayBuffer());
  } else {
    bytes = await fetchLocalhostBytes(address);
  }
  return bytesToBase64(bytes);
}

export interface ComfyOutputFile {
  filename: string;
  subfolder: string;
  type: string;
  /** "audio" for sound files, so the gallery shows a player. */
  mediaType?: "audio";
}

/** Every output file named in a history record's outputs. */
export function extractComfyOutputFiles(outputs: unknown): ComfyOutputFile[] {
  const files: ComfyOutputFile[] = [];
  if (!outputs || typeof outputs !== "object") return files;
  for (const nodeOutput of Object.values(outputs as Record<string, unknown>)) {
    if (!nodeOutput || typeof nodeOutput !== "object") continue;
    for (const list of Object.values(nodeOutput as Record<string, unknown>)) {
      if (!Array.isArray(list)) continue;
      for (const item of list) {
        if (!item || typeof item !== "object" || typeof (item as { filename?: unknown }).filename !== "string") continue;
        const { filename, subfolder, type } = item as { filename: string; subfolder?: unknown; type?: unknown };
        const file: ComfyOutputFile = {
          filename,
          subfolder: typeof subfolder === "string" ? subfolder : "",
          type: typeof type === "string" && type ? type : "output",
        };
        if (AUDIO_EXTENSIONS.has(splitExtension(filename).extension.toLowerCase())) file.mediaType = "audio";
        files.push(file);
      }
    }
  }
  return files;
}

/** Width and height rounded to multiples of 16 (never below 16), as video models need. */
export function snapToVideoGrid(width: number, height: number): { width: number; height: number } {
  const snap = (value: number) => Math.max(16, Math.round(value / 16) * 16);
  return { width: snap(width), height: snap(height) };
}

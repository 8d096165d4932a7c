// What the model-storage section says about folders: the engine folder's
// scan, its hand-over to ComfyUI, the Mac's folder-access prompt, and the
// check that keeps the runtime folder out of folders scanned for models.
import type { CustomModelDirSync } from "../../../comfy/custom_model_dir";

export const PICK_FOLDER_FAILED_TEXT = "The folder picker did not open. Type or paste the path into the field instead.";

export const SCAN_NOTES: Record<string, string> = {
  truncated: "This folder is too big to scan completely. Only the first files were read; pick a folder that holds just your models.",
  unreachable:
    "This folder cannot be reached right now (drive disconnected or path missing). Models in it are hidden until it is back.",
  denied: "Velto AI is not allowed to read this folder. Give your account access to it, or pick another folder.",
  unusable: "This path is not a folder Velto AI can read.",
};

// The note under a set engine folder for the scan status of the last model
// listing; nothing when the scan went fine or did not happen.
export function scanNote(status: string | null | undefined): string | null {
  return status && Object.hasOwn(SCAN_NOTES, status) ? SCAN_NOTES[status] : null;
}

const SCAN_HIDES_HAND_OVER = new Set(["unreachable", "denied", "unusable"]);

// What became of handing the folder to ComfyUI; nothing when there is
// nothing to say or the scan note already explains the folder.
export function handOverNote(sync: CustomModelDirSync | null, scanStatus: string | null | undefined, mac: boolean): string | null {
  if (!sync || (scanStatus && SCAN_HIDES_HAND_OVER.has(scanStatus))) return null;
  switch (sync.status) {
    case "unusable":
      return 'Image and video: ComfyUI needs a full path, such as "C:\\AI\\Models" or "/mnt/models" (a leading "~" is not expanded), so nothing was passed to it.';
    case "unreachable":
      return "Image and video: this folder cannot be reached right now, so nothing was passed to ComfyUI.";
    case "denied":
      return "Image and video: Velto AI is not allowed to read this folder, so nothing was passed to ComfyUI.";
    case "unsupported":
      return mac
        ? "Chat models are read from this folder. Image models are not: ComfyUI does not run on this Mac."
        : "Chat models are read from this folder. Image models are not passed on on this system.";
    case "ok":
      if (sync.folders.length > 0) {
        return `Image and video: Velto AI passes ${sync.folders.join(", ")} from this folder to ComfyUI. ComfyUI finds those models the next time it starts.`;
      }
      return 'Image and video: name subfolders like ComfyUI does ("checkpoints", "loras", "vae", …) and Velto AI passes them to ComfyUI.';
    default:
      return null;
  }
}

// On a Mac, folders in the user's Desktop, Documents or Downloads need the
// system's permission once.
export function macAsksForAccess(path: string): boolean {
  const parts = path.trim().split(/[\\/]+/).filter(Boolean);
  const users = parts.findIndex((part) => part.toLowerCase() === "users");
  if (users < 0) return false;
  const area = parts[users + 2]?.toLowerCase();
  return area === "desktop" || area === "documents" || area === "downloads";
}

function comparable(path: string): string {
  return path.trim().replace(/\\/g, "/").replace(/\/+/g, "/").replace(/\/$/, "").toLowerCase();
}

// True when `path` is one of `folders` or lies below one of them (letter
// case ignored, either slash).
export function isInsideAny(path: string, folders: (string | null | undefined)[]): boolean {
  const inner = comparable(path);
  if (!inner) return false;
  return folders.some((folder) => {
    const outer = folder ? comparable(folder) : "";
    if (!outer) return false;
    return inner === outer || inner.startsWith(outer + "/");
  });
}

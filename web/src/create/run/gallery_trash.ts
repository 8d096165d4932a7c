// Removing a gallery item's file with it: a Mac engine file or a ComfyUI
// output file goes to the system trash, unless another gallery item still
// shows the same file. Cloud results and anything outside the desktop shell
// are left alone.
import { backendCall, isDesktopShell } from "../../bridge/backend";
import { thrownText } from "../../comfy/thrown_text";

export interface TrashableItem {
  id: string;
  filename?: string;
  subfolder?: string;
  comfyType?: string;
  localPath?: string;
  remoteUrl?: string;
  jobId?: string;
}

const isMacFile = (item: TrashableItem) => Boolean(item.localPath) && !item.jobId && !item.remoteUrl;
const isComfyOutput = (item: TrashableItem) =>
  Boolean(item.filename) && (item.comfyType ?? "output") === "output" && !item.jobId && !item.remoteUrl && !item.localPath;

function sameComfyFile(a: TrashableItem, b: TrashableItem): boolean {
  return isComfyOutput(b) && a.filename === b.filename && (a.subfolder ?? "") === (b.subfolder ?? "");
}

/** Null when all went well (or nothing was to be done), else the text to show. */
export async function trashGalleryFile(item: TrashableItem, remaining: readonly TrashableItem[]): Promise<string | null> {
  if (!isDesktopShell()) return null;
  const others = remaining.filter((other) => other.id !== item.id);
  if (isMacFile(item)) {
    if (others.some((other) => other.localPath === item.localPath)) return null;
    try {
      await backendCall("mlx_output_trash", { args: { path: item.localPath } });
      return null;
    } catch (error) {
      return "Removed from the gallery, but the file stayed on this Mac: " + thrownText(error);
    }
  }
  if (isComfyOutput(item)) {
    if (others.some((other) => sameComfyFile(item, other))) return null;
    try {
      await backendCall("trash_comfy_output", { filename: item.filename!, subfolder: item.subfolder ?? "" });
      return null;
    } catch (error) {
      return "Removed from the gallery, but the file stayed in the ComfyUI output folder: " + thrownText(error);
    }
  }
  return null;
}

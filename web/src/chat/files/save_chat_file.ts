// Builds a chat file and saves it where the user chooses. Nothing is written
// before the save dialog; a failed build leaves nothing behind.
import { saveBytesAs } from "../../create/save_bytes";
import type { FileProgress } from "./file_progress";
import { fileFailureText } from "./errors";
import { fileKind } from "./kinds";

export type SaveChatFileResult = { ok: true; saved: boolean } | { ok: false; text: string };

export async function saveChatFile(name: string, text: string, onProgress?: FileProgress): Promise<SaveChatFileResult> {
  let bytes: Uint8Array;
  try {
    const { buildChatFile } = await import("./build_chat_file");
    const file = await buildChatFile(name, text, onProgress);
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    return { ok: false, text: fileFailureText(error) };
  }
  try {
    return { ok: true, saved: await saveBytesAs(bytes, name, fileKind(name) || "txt") };
  } catch (error) {
    return { ok: false, text: error instanceof Error ? error.message : String(error) };
  }
}

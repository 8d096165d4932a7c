// Copies attached files into the agent's working folder through
// `fs_write_bytes`, in 2 MiB pieces, under the first free name
// "stem (n).ext".
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { errorText } from "../stores/json_guards";
import type { FileAttachment } from "./chat_files";
import { COPY_PIECE_BYTES, MAX_NAME_TRIES, TEXTS } from "./limits";

export function candidateName(name: string, n: number): string {
  if (n === 0) return name;
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  return `${stem} (${n})${ext}`;
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function writeFile(path: string, file: Blob, workspaceArgs: Record<string, unknown>): Promise<void> {
  let offset = 0;
  do {
    const piece = new Uint8Array(await file.slice(offset, offset + COPY_PIECE_BYTES).arrayBuffer());
    const last = offset + piece.length >= file.size;
    await backendCall("fs_write_bytes", { path, base64: base64Of(piece), offset, last, ...workspaceArgs });
    offset += piece.length;
  } while (offset < file.size);
}

export interface CopyResult {
  files: FileAttachment[];
  failed: string[];
}

export async function copyIntoWorkspace(
  items: readonly { attachment: FileAttachment; file: Blob }[],
  workspaceArgs: Record<string, unknown>,
): Promise<CopyResult> {
  const files: FileAttachment[] = [];
  const failed: string[] = [];
  for (const { attachment, file } of items) {
    if (attachment.workspacePath) {
      files.push(attachment);
      continue;
    }
    let placed: string | null = null;
    let failure: string | null = null;
    for (let n = 0; n <= MAX_NAME_TRIES && placed === null && failure === null; n++) {
      const path = candidateName(attachment.name, n);
      try {
        await writeFile(path, file, workspaceArgs);
        placed = path;
      } catch (error) {
        const text = errorText(error);
        if (!text.includes("already exists")) failure = text;
      }
    }
    if (placed === null) {
      failure ??= TEXTS.noFreeName;
      logger.warn("[chat-files] the attachment could not be copied into the working folder", { name: attachment.name, failure });
      failed.push(attachment.name);
      files.push(attachment);
    } else files.push({ ...attachment, workspacePath: placed });
  }
  return { files, failed };
}

export function failedCopyText(names: readonly string[]): string {
  return `${names.map((name) => `"${name}"`).join(", ")} could not be copied into the working folder. The model only gets a summary of it.`;
}

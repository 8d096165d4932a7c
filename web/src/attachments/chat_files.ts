// Files attached to chat messages: reading and hashing them, the blocks a
// model receives, and the warning shown for binary files.
import { formatBytes } from "../ui/format";
import { summarizeBytes } from "./file_summary";
import { MAX_FILE_BYTES, MAX_FILES_PER_MESSAGE, PARTIAL_READ_BYTES, TEXTS, WHOLE_READ_BYTES } from "./limits";
import { platformSha256Hex, sha256OfBlobInSlices } from "./sha256";

export interface FileAttachment {
  name: string;
  size: number;
  kind: string;
  sha256: string;
  summary: string;
  binary?: boolean;
  textChars?: number;
  includedChars?: number;
  workspacePath?: string;
}

export function safeFileName(name: string): string {
  const base = (name.split(/[\\/]/).pop() ?? "")
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, " ")
    .replace(/[[\]]/g, "_")
    .replace(/\s+/g, " ")
    .trim();
  if (!base) return "file";
  return base.length > 120 ? `${base.slice(0, 117)}...` : base;
}

export class ChatFileError extends Error {}

export async function readChatFile(file: File): Promise<{ attachment: FileAttachment; file: File }> {
  if (file.size > MAX_FILE_BYTES) {
    throw new ChatFileError(`"${file.name}" is too large. You can attach files up to ${formatBytes(MAX_FILE_BYTES)}.`);
  }
  const name = safeFileName(file.name);
  let bytes: Uint8Array;
  let sha256: string;
  try {
    if (file.size <= WHOLE_READ_BYTES) {
      bytes = new Uint8Array(await file.arrayBuffer());
      sha256 = await platformSha256Hex(bytes);
    } else {
      bytes = new Uint8Array(await file.slice(0, PARTIAL_READ_BYTES).arrayBuffer());
      sha256 = await sha256OfBlobInSlices(file);
    }
  } catch {
    throw new ChatFileError(`"${file.name}" could not be read.`);
  }
  const summary = summarizeBytes(bytes, name, file.size);
  return { attachment: { name, size: file.size, sha256, ...summary }, file };
}

// Keeps at most three files; the text tells the user when some were left out.
export function limitFiles<T>(files: readonly T[]): { files: T[]; notice: string | null } {
  if (files.length <= MAX_FILES_PER_MESSAGE) return { files: [...files], notice: null };
  return { files: files.slice(0, MAX_FILES_PER_MESSAGE), notice: TEXTS.tooManyFiles };
}

export type FileMode = "chat" | "workspace";

function block(file: FileAttachment, mode: FileMode): string {
  const head = [
    `[Attached file: ${file.name}]`,
    `Type: ${file.kind}`,
    `Size: ${formatBytes(file.size)} (${file.size} bytes)`,
    `SHA-256: ${file.sha256}`,
  ];
  const end = `[End of attached file: ${file.name}]`;
  if (file.binary && file.workspacePath) {
    return [
      ...head,
      `Path in your working folder: ${file.workspacePath}`,
      "This is a binary file, so its bytes are not shown here. Inspect it with your file and shell tools on that path, for example a hex dump or a short Python script. Do not run the file or open it as a program unless the user asks you to.",
      end,
    ].join("\n");
  }
  let availability: string;
  if (file.workspacePath) {
    availability = `Path in your working folder: ${file.workspacePath}\nUse your file and shell tools on that path for anything this summary does not answer.`;
  } else if (mode === "workspace") {
    availability = "The file could not be copied into your working folder. Only this summary is available.";
  } else if (file.binary) {
    availability =
      "The file itself is not available to you in this chat. Only this summary is. You cannot read its bytes here; if the user needs more than the summary answers, tell them to turn on Agent mode or use Code, where your tools can open the file itself.";
  } else {
    availability = "The file itself is not available to you in this chat. Only this summary is.";
  }
  return [...head, availability, "", file.summary, end].join("\n");
}

export function messageWithFiles(
  typed: string,
  files: readonly FileAttachment[],
  mode: FileMode,
): { content: string; displayContent: string; files: FileAttachment[] } {
  if (files.length === 0) return { content: typed, displayContent: typed, files: [] };
  const blocks = files.map((file) => block(file, mode)).join("\n\n");
  return {
    content: `${typed}\n\n${blocks}`,
    displayContent: typed || "(file)",
    files: [...files],
  };
}

// The records kept with the conversation: the working-folder path is not.
export function attachmentsForStorage(files: readonly FileAttachment[]): FileAttachment[] {
  return files.map(({ workspacePath: _path, ...rest }) => rest);
}

export function binaryWarning(files: readonly FileAttachment[]): string | null {
  const binary = files.filter((file) => file.binary);
  if (binary.length === 0) return null;
  const list = binary.map((file) => `"${file.name}" (${file.kind}, ${formatBytes(file.size)})`).join(", ");
  const verb = binary.length === 1 ? "reaches the model as a short summary" : "reach the model as short summaries";
  return `Models cannot read binary files. ${list} ${verb} only. To let it work on the file itself, turn on Agent mode or use Code: the file is then put into the working folder, where the model's tools can open it.`;
}

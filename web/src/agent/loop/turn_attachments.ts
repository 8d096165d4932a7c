// The files of an agent turn: fitted into half the send budget, copied into
// the working folder (not on chat-tools turns) and turned into the message
// text the model receives.
import { attachmentBlob } from "../../attachments/attachment_blobs";
import { messageWithFiles, type FileAttachment } from "../../attachments/chat_files";
import { copyIntoWorkspace, failedCopyText } from "../../attachments/workspace_copy";
import { logger } from "../../bridge/logger";
import { errorMessage } from "../../chat/clients";
import { fitAttachments } from "../../chat/send/plain_turn";
import type { Conversation } from "../../chat/store";
import { FILE_CUT_HINT, useHintStore } from "../../hints";
import type { WorkspaceArgs } from "../run_context";

export const FILE_ATTACH_HINT = "file-attach";
export const FILE_ATTACH_HINT_MS = 8000;

export interface TurnFiles {
  /** The text sent to the model: the typed text with a block per file. */
  content: string;
  /** What the conversation shows, when the files changed the text. */
  displayContent?: string;
  files: FileAttachment[];
}

export interface TurnFilesInput {
  conversation: Conversation;
  model: string;
  text: string;
  files: readonly FileAttachment[];
  /** Chat-tools turns keep the files in the message only. */
  copy: boolean;
  workspace: WorkspaceArgs;
}

export async function prepareTurnFiles(input: TurnFilesInput): Promise<TurnFiles> {
  if (input.files.length === 0) return { content: input.text, files: [] };
  let files = [...input.files];
  try {
    const fitted = await fitAttachments(input.conversation, [input.model], input.text, files, true);
    files = fitted.files;
    if (fitted.hint) useHintStore.getState().show({ id: FILE_CUT_HINT, text: fitted.hint, ton: "ruhig" });
  } catch (error) {
    logger.warn("[agent] the attachment budget could not be applied", { error: errorMessage(error) });
  }
  if (input.copy) files = await copyFiles(files, input.workspace);
  const withFiles = messageWithFiles(input.text, files, input.copy ? "workspace" : "chat");
  return { content: withFiles.content, displayContent: withFiles.displayContent, files: withFiles.files };
}

async function copyFiles(files: FileAttachment[], workspace: WorkspaceArgs): Promise<FileAttachment[]> {
  const items: { attachment: FileAttachment; file: Blob }[] = [];
  const missing: string[] = [];
  for (const attachment of files) {
    const blob = attachment.workspacePath ? new Blob() : attachmentBlob(attachment);
    if (blob) items.push({ attachment, file: blob });
    else missing.push(attachment.name);
  }
  let copied: FileAttachment[] = [];
  let failed = [...missing];
  try {
    const result = await copyIntoWorkspace(items, { ...workspace });
    copied = result.files;
    failed = [...failed, ...result.failed];
  } catch (error) {
    logger.warn("[agent] the attachments could not be copied into the working folder", { error: errorMessage(error) });
    copied = items.map((item) => item.attachment);
    failed = files.map((file) => file.name);
  }
  if (failed.length) useHintStore.getState().show({ id: FILE_ATTACH_HINT, text: failedCopyText(failed), ton: "error" }, FILE_ATTACH_HINT_MS);
  // Keep the files in their picked order.
  const byName = new Map(copied.map((file) => [`${file.sha256}\u0000${file.name}`, file]));
  return files.map((file) => byName.get(`${file.sha256}\u0000${file.name}`) ?? file);
}

// The picked files behind the attachment records of the composer, so that an
// agent turn can copy them into its working folder. Only the last few picks
// are kept; a record without its file stays summary-only.
import type { FileAttachment } from "./chat_files";

const KEEP = 24;
const blobs = new Map<string, Blob>();

const keyOf = (attachment: Pick<FileAttachment, "sha256" | "name">) => `${attachment.sha256}\u0000${attachment.name}`;

export function rememberAttachmentBlob(attachment: Pick<FileAttachment, "sha256" | "name">, file: Blob): void {
  const key = keyOf(attachment);
  blobs.delete(key);
  blobs.set(key, file);
  while (blobs.size > KEEP) blobs.delete(blobs.keys().next().value as string);
}

export function attachmentBlob(attachment: Pick<FileAttachment, "sha256" | "name">): Blob | undefined {
  return blobs.get(keyOf(attachment));
}

export function forgetAttachmentBlobsForTests(): void {
  blobs.clear();
}

// The short codes a failed build answers with; the file card shows them after
// FILE_FAILED_TEXT. A writer's own error keeps its message.

export type FileBuildCode =
  | "spec"
  | "b64"
  | "empty"
  | "badimg"
  | "encode"
  | "novideo"
  | "long"
  | "speech"
  | "speechlimit";

export class FileBuildError extends Error {
  constructor(readonly code: FileBuildCode) {
    super(code);
    this.name = "FileBuildError";
  }
}

export const FILE_FAILED_TEXT = "Could not make this file. ";

/** The card's failure line for any error of a build. */
export function fileFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  return FILE_FAILED_TEXT + message;
}

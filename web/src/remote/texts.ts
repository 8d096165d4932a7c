// The fixed texts of Remote Access as the panel and the sidebar show them.
export const REMOTE_BUSY_TEXT = "Remote Access is already starting or stopping. Wait for it to finish.";
export const REMOTE_CANCELLED_TEXT = "Remote startup was cancelled by a stop request.";
export const REMOTE_MEMORY_CHANGED_TEXT =
  "Remote memory changed. Restart Remote Access and reconnect before continuing. Previously delivered data cannot be recalled.";
export const REMOTE_BLOCK_UNCONFIRMED_TEXT =
  "Remote memory changed, but blocking Remote Access could not be confirmed. Disconnect remote devices and stop Remote Access before continuing.";
export const REMOTE_BLOCKING_TEXT = "Blocking Remote Access because memory changed...";
export const REMOTE_OUTSIDE_SHELL_TEXT =
  "Remote Access needs the installed Velto AI desktop app and cannot run from a web browser.";

export const REMOTE_RECOVERING_TEXT = "Recovering an unfinished Remote operation. Stopping it before reconnecting...";
export const REMOTE_RECOVERED_TEXT =
  "An unfinished Remote operation was stopped during recovery. Start Remote Access again to continue.";
export const REMOTE_RECOVERY_FAILED_TEXT =
  "An unfinished Remote operation could not be stopped. Stop Remote Access on the desktop before reconnecting.";

// The line that introduces the remembered context in the phone's system prompt.
export { REMOTE_MEMORY_PREAMBLE } from "../memory";

// A start that ends with one of these keeps `enabled` as it is.
export const LIFECYCLE_TEXTS: readonly string[] = [
  REMOTE_CANCELLED_TEXT,
  REMOTE_MEMORY_CHANGED_TEXT,
  REMOTE_BLOCK_UNCONFIRMED_TEXT,
];

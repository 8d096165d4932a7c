// Rules for shell commands the agent sends: their kind, whether they only
// inspect (for read-only turns), which are refused outright, and time limits.

export type CommandKind = "git-status" | "git-log" | "git-diff" | "git-commit" | "git-push" | "test-run" | "read" | "generic";
export type CommandIcon = "git-read" | "git-commit" | "git-push" | "test" | "read" | "terminal";

export const TEST_RUN_TIMEOUT_MS = 300_000;
export const DEFAULT_COMMAND_TIMEOUT_MS = 120_000;
export const READ_ONLY_SHELL_HINT =
  "Only inspection commands run here: git status, git log, git diff, git show, git blame, ls, cat, pwd. One command, no chaining.";
export const NO_VERIFY_REFUSAL =
  "Refused: git commit --no-verify skips the repository hooks. Fix what the hook reports instead of silencing it, then commit normally.";

const TEST_RUN = /^(npm|pnpm|yarn|bun)( run)? test\b|^(npx|pnpm|yarn|bun x?) ?(vitest|jest|mocha|playwright test)\b|^(cargo|go) test\b|^pytest\b|^python3? -m pytest\b/;

export function isTestRun(command: string): boolean {
  return TEST_RUN.test(command.trim());
}

export function commandKind(command: string): CommandKind {
  const c = command.trim();
  if (/^git\s+status\b/.test(c)) return "git-status";
  if (/^git\s+log\b/.test(c)) return "git-log";
  if (/^git\s+(diff|show|blame)\b/.test(c)) return "git-diff";
  if (/^git\s+commit\b/.test(c) || /^git\s+add\b.*\bgit\s+commit\b/.test(c)) return "git-commit";
  if (/^git\s+push\b/.test(c)) return "git-push";
  if (TEST_RUN.test(c)) return "test-run";
  return isReadOnlyCommand(c) ? "read" : "generic";
}

export function commandIcon(kind: CommandKind): CommandIcon {
  switch (kind) {
    case "git-status":
    case "git-log":
    case "git-diff":
      return "git-read";
    case "git-commit":
      return "git-commit";
    case "git-push":
      return "git-push";
    case "test-run":
      return "test";
    case "read":
      return "read";
    default:
      return "terminal";
  }
}

export function commandTimeoutMs(command: string, fallback: number): number {
  return isTestRun(command) ? TEST_RUN_TIMEOUT_MS : fallback;
}

const BRANCH_LISTING = new Set([
  "-a",
  "--all",
  "-r",
  "--remotes",
  "-v",
  "-vv",
  "--verbose",
  "-l",
  "--list",
  "--show-current",
  "--no-color",
  "--column",
  "--no-column",
  "-i",
  "--ignore-case",
  "--no-abbrev",
]);
const BRANCH_VALUE_FLAGS = new Set(["--merged", "--no-merged", "--contains", "--no-contains", "--points-at"]);

function isReadOnlyGitBranch(args: string[]): boolean {
  const hasList = args.includes("--list") || args.includes("-l");
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (BRANCH_LISTING.has(arg) || /^--color(=.*)?$/.test(arg) || /^--(sort|format)=/.test(arg) || /^--abbrev(=.*)?$/.test(arg)) continue;
    if (BRANCH_VALUE_FLAGS.has(arg)) {
      if (i + 1 < args.length && !args[i + 1].startsWith("-")) i += 1;
      continue;
    }
    if (/^--(merged|no-merged|contains|no-contains|points-at)=/.test(arg)) continue;
    if (hasList && !arg.startsWith("-")) continue;
    return false;
  }
  return true;
}

const READ_COMMANDS = ["git status", "git log", "git diff", "git show", "git blame", "ls", "cat", "pwd"];

export function isReadOnlyCommand(command: string): boolean {
  const c = command.trim();
  if (!c) return false;
  if (/[;&|`>\n\r]|\$\(|<\(/.test(c)) return false;
  if (/(^|\s)--output(=|\s|$)/.test(c)) return false;
  const branch = /^git\s+branch(?:\s+(.*))?$/.exec(c);
  if (branch) return isReadOnlyGitBranch((branch[1] ?? "").split(/\s+/).filter(Boolean));
  return READ_COMMANDS.some((base) => c === base || c.startsWith(`${base} `));
}

interface Segment {
  bare: string;
}

/** Splits at the chaining characters outside quotes; null when the quotes do not balance. */
function splitOutsideQuotes(command: string): Segment[] | null {
  const segments: Segment[] = [];
  let bare = "";
  let quote: '"' | "'" | null = null;
  for (let i = 0; i < command.length; i++) {
    const ch = command[i];
    if (quote) {
      if (ch === "\\" && quote === '"') i += 1;
      else if (ch === quote) quote = null;
      continue;
    }
    if (ch === "\\") {
      bare += command.slice(i, i + 2);
      i += 1;
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      bare += " ";
      continue;
    }
    const two = command.slice(i, i + 2);
    if (two === "$(" || two === "<(") {
      segments.push({ bare });
      bare = "";
      i += 1;
      continue;
    }
    if (";&|`>\n\r".includes(ch)) {
      segments.push({ bare });
      bare = "";
      continue;
    }
    bare += ch;
  }
  if (quote) return null;
  segments.push({ bare });
  return segments;
}

const isGitCommit = (segment: string) => /^git\b/.test(segment.trim()) && /\bcommit\b/.test(segment);

/** The refusal text for a command that must not run, or null. */
export function rejectShellCommand(command: string): string | null {
  const segments = splitOutsideQuotes(command);
  if (segments) {
    return segments.some((s) => isGitCommit(s.bare) && /(^|\s)--no-verify\b/.test(s.bare)) ? NO_VERIFY_REFUSAL : null;
  }
  const rough = command.split(/\$\(|<\(|[;&|`>\n\r]/);
  return rough.some(isGitCommit) && command.includes("--no-verify") ? NO_VERIFY_REFUSAL : null;
}

// How the guard and the audit name a tool call: a key made of the tool name
// and its arguments, the command name of a shell call, and a stable hash of
// the arguments.

export const READ_ONLY_TOOLS: ReadonlySet<string> = new Set([
  "file_read",
  "file_list",
  "file_search",
  "git_status",
  "git_log",
  "git_diff",
]);

export const SHELL_TOOLS: ReadonlySet<string> = new Set(["shell_execute", "shell_execute_background"]);

export function isReadOnlyTool(name: string): boolean {
  return READ_ONLY_TOOLS.has(name);
}

export function isShellTool(name: string): boolean {
  return SHELL_TOOLS.has(name);
}

/** JSON with object keys in sorted order, so equal arguments give equal text. */
export function stableJson(value: unknown): string {
  if (value === undefined) return "null";
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "null";
  if (Array.isArray(value)) return `[${value.map(stableJson).join(",")}]`;
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record)
    .filter((key) => record[key] !== undefined)
    .sort();
  return `{${keys.map((key) => `${JSON.stringify(key)}:${stableJson(record[key])}`).join(",")}}`;
}

/** The tool name, a vertical bar and the arguments as JSON. */
export function callKey(name: string, args: unknown): string {
  return `${name}|${stableJson(args ?? {})}`;
}

/** A 53-bit hash of the arguments' stable JSON, in base 36. */
export function argsHash(args: unknown): string {
  const text = stableJson(args ?? {});
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ code, 2654435761);
    h2 = Math.imul(h2 ^ code, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

const EXECUTABLE_SUFFIX = /\.(?:exe|cmd|bat|com)$/;

/**
 * The command name of a shell command line: its first word (a quoted first
 * word may hold blanks), quotes removed, the last path component, lower
 * case, without ".exe", ".cmd", ".bat" or ".com".
 */
export function shellCommandName(command: unknown): string {
  if (typeof command !== "string") return "";
  const text = command.trim();
  let word: string;
  const quote = text[0];
  if (quote === '"' || quote === "'") {
    const end = text.indexOf(quote, 1);
    word = end > 0 ? text.slice(1, end) : text.slice(1);
  } else {
    word = text.split(/\s+/, 1)[0] ?? "";
  }
  word = word.replace(/["']/g, "");
  const parts = word.split(/[\\/]/);
  return (parts[parts.length - 1] ?? "").toLowerCase().replace(EXECUTABLE_SUFFIX, "");
}

/** The command argument of a shell call's arguments. */
export function shellCommandOf(args: unknown): string {
  if (args && typeof args === "object" && !Array.isArray(args)) {
    return shellCommandName((args as Record<string, unknown>).command);
  }
  return "";
}

// Git and pull-request command building and the parsing of git's output.

export interface GitStatusEntry {
  code: string;
  path: string;
  staged: boolean;
}

export interface GitStatus {
  branch: string | null;
  ahead: number;
  behind: number;
  entries: GitStatusEntry[];
  clean: boolean;
}

/** Output of `git status --porcelain=2 --branch`. */
export function parseGitStatus(output: string): GitStatus {
  let branch: string | null = null;
  let ahead = 0;
  let behind = 0;
  const entries: GitStatusEntry[] = [];
  for (const line of output.split(/\r?\n/)) {
    if (line.startsWith("# branch.head ")) {
      const head = line.slice("# branch.head ".length).trim();
      branch = head === "(detached)" ? null : head;
    } else if (line.startsWith("# branch.ab ")) {
      ahead = Number(/\+(\d+)/.exec(line)?.[1] ?? 0);
      behind = Number(/-(\d+)/.exec(line)?.[1] ?? 0);
    } else if (line.startsWith("? ")) {
      entries.push({ code: "??", path: line.slice(2), staged: false });
    } else if (line.startsWith("1 ") || line.startsWith("2 ")) {
      const fields = line.split(" ");
      if (fields.length < 9) continue;
      const code = fields[1];
      entries.push({ code, path: fields.slice(8).join(" "), staged: code[0] !== "." && code[0] !== " " });
    } else if (line.startsWith("u ")) {
      const fields = line.split(" ");
      entries.push({ code: "UU", path: fields[fields.length - 1], staged: false });
    }
  }
  return { branch, ahead, behind, entries, clean: entries.length === 0 };
}

export function renderGitStatus(status: GitStatus): string {
  if (status.branch !== null && status.entries.length === 0) return `On branch ${status.branch}. Working tree clean.`;
  const drift = status.ahead || status.behind ? ` (ahead ${status.ahead}, behind ${status.behind})` : "";
  const head = status.branch !== null ? `On branch ${status.branch}${drift}.` : "Detached HEAD.";
  return [head, ...status.entries.map((e) => `  ${e.code} ${e.path}`)].join("\n");
}

export function parseGitLog(output: string): { sha: string; subject: string }[] {
  const out: { sha: string; subject: string }[] = [];
  for (const line of output.split(/\r?\n/)) {
    const match = /^([0-9a-f]{7,40})\s+(.*)$/.exec(line);
    if (match) out.push({ sha: match[1], subject: match[2] });
  }
  return out;
}

/** Quotes one argument for the shell the commands run in (bash here). */
export function shellQuote(value: string, windows = false): string {
  if (windows) return `'${value.replace(/'/g, "''")}'`;
  return `'${value.replace(/'/g, "'\\''")}'`;
}

export function buildGitCommitCommand(input: { message?: string; files?: string[]; allTracked?: boolean }): string {
  const message = input.message ?? "";
  if (!message.trim()) return "";
  const commit = `git commit -m ${shellQuote(message)}`;
  if (input.allTracked) return `git add -A && ${commit}`;
  if (input.files && input.files.length > 0) return `git add -- ${input.files.map((f) => shellQuote(f)).join(" ")} && ${commit}`;
  return commit;
}

export function buildGhPrCreateCommand(input: { title?: string; body?: string; base?: string }): string {
  const title = input.title ?? "";
  if (!title.trim()) return "";
  const base = input.base ? ` --base ${shellQuote(input.base)}` : "";
  return `gh pr create --title ${shellQuote(title)} --body ${shellQuote(input.body ?? "")}${base}`;
}

/** "Committed on {branch} as {sha}." when git's output names the new commit. */
export function commitSummary(output: string): string | null {
  const match = /\[([^\s\]]+)(?: \([^)]*\))? ([0-9a-f]{7,40})\]/.exec(output);
  return match ? `Committed on ${match[1]} as ${match[2]}.\n${output}` : null;
}

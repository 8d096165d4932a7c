// The composer's slash commands: the table in the order the suggestion list
// shows it, the parser, and the texts the expanding commands send to the agent.
import { READ_ONLY_SHELL_HINT } from "../agent/shell_command_classify";

export type SlashScope = "chat" | "agent";

export interface SlashCommand {
  name: string;
  summary: string;
  argHint: string;
  readOnly: boolean;
  scope: SlashScope;
  /** Answered by the interface itself, never sent to the model as typed. */
  local: boolean;
  build: (args: string) => string;
}

export const READ_ONLY_RULE =
  "Read the real code with file_read / file_list / file_search first, never answer from memory. You cannot write files on this turn, and you cannot run arbitrary commands.";

const DEFAULT_TASK = "the task the user just described";

function readOnlyTail(): string {
  return `\n\n${READ_ONLY_RULE} ${READ_ONLY_SHELL_HINT}`;
}

function or(args: string, fallback: string): string {
  return args.trim() || fallback;
}

interface Entry {
  name: string;
  summary: string;
  argHint: string;
  readOnly?: boolean;
  scope?: SlashScope;
  local?: boolean;
  build: (args: string) => string;
}

const ENTRIES: Entry[] = [
  {
    name: "compact",
    summary: "Summarise the older turns so the conversation keeps going",
    argHint: "[what to focus on]",
    scope: "chat",
    local: true,
    build: (args) => (args.trim() ? `compact: focus on ${args.trim()}` : "compact"),
  },
  {
    name: "goal",
    summary: "Set the standing objective for this session",
    argHint: '[objective | "clear"]',
    local: true,
    build: (args) => {
      const value = args.trim();
      if (!value) return "goal: read";
      if (isGoalClearWord(value)) return "goal: clear";
      return `goal: set ${value}`;
    },
  },
  {
    name: "loop",
    summary: "Work, then re-check again and again until it is really done",
    argHint: "[30s] <task, and how you will know it is done>",
    // The pass-1 text needs the interval too; the loop module builds it.
    build: (args) => `Work on this: ${or(args, DEFAULT_TASK)}`,
  },
  {
    name: "plan",
    summary: "Work out the steps before changing anything",
    argHint: "<what you want done>",
    readOnly: true,
    build: (args) =>
      `Plan this before anything is changed: ${or(args, DEFAULT_TASK)}.\n\nRead the files involved, then answer with a numbered list of concrete steps: for each step the file(s) it touches, what changes and how it will be checked. Name risks and open questions at the end. Do not make the changes.`,
  },
  {
    name: "explain",
    summary: "Explain how a file, function or the codebase works",
    argHint: "<file | function | topic>",
    readOnly: true,
    build: (args) =>
      `Explain how ${or(args, "the codebase")} works.\n\nFind it with file_search / file_list, read it with file_read, then explain its purpose, the main flow with file and line references, the data it works on and anything surprising. Keep it to what the code really does.`,
  },
  {
    name: "find",
    summary: "Locate where something is implemented",
    argHint: "<symbol | behaviour | string>",
    readOnly: true,
    build: (args) =>
      `Locate where ${or(args, DEFAULT_TASK)} is implemented.\n\nSearch with file_search (names, strings, call sites), confirm each hit with file_read, and answer with the file paths and line numbers, one line each, plus a sentence on how they connect.`,
  },
  {
    name: "diff",
    summary: "Show and explain what changed",
    argHint: "[file | ref]",
    readOnly: true,
    build: (args) =>
      `Show and explain what changed in ${or(args, "the current uncommitted changes")}.\n\nUse git diff (or git show for a ref), then summarise each changed file: what changed, why it likely changed, and anything that looks wrong or unfinished.`,
  },
  {
    name: "log",
    summary: "Summarize what happened recently in this repo",
    argHint: "[count | path]",
    build: (args) =>
      `Summarize what happened recently in this repo${args.trim() ? ` (${args.trim()})` : " (the last 20 commits)"}.\n\nRun git log with --stat, group the commits by topic, and answer with a short list: what changed, who worked on it and what looks unfinished.`,
  },
  {
    name: "todo",
    summary: "Find and triage TODO, FIXME and HACK markers",
    argHint: "[path]",
    readOnly: true,
    build: (args) =>
      `Find the TODO, FIXME and HACK markers in ${or(args, "the project")}.\n\nSearch with file_search, read the code around each one, and answer with a table: file and line, the marker, what it asks for, and a priority (high, medium, low) with one reason.`,
  },
  {
    name: "fix",
    summary: "Diagnose and fix a bug or failing test end-to-end",
    argHint: "<error text | file>",
    build: (args) =>
      `Diagnose and fix this end-to-end: ${or(args, DEFAULT_TASK)}.\n\nReproduce the failure first (run the failing test or command), find the root cause in the code, make the smallest correct change with file_edit, then run the test or build again to prove it is fixed. Report the cause, the change and the proof.`,
  },
  {
    name: "types",
    summary: "Fix type or compile errors until the build is clean",
    argHint: "[file | package]",
    build: (args) =>
      `Fix the type and compile errors in ${or(args, "the project")} until the build is clean.\n\nRun the project's type check or build, fix the errors one by one at their cause (no casts to silence them), and run it again until it passes. Report what was wrong and the final clean run.`,
  },
  {
    name: "test",
    summary: "Find, run and report the project tests",
    argHint: "[file | pattern]",
    build: (args) =>
      `Find and run the tests for ${or(args, "the project")}.\n\nWork out how this project runs its tests (package scripts, build files), run them with shell_execute, and report passed, failed and skipped counts with the failing tests' names and first error lines.`,
  },
  {
    name: "refactor",
    summary: "Refactor code for clarity without changing behavior",
    argHint: "<file | function>",
    build: (args) =>
      `Refactor ${or(args, DEFAULT_TASK)} for clarity without changing behavior.\n\nRead it and its callers, make focused changes (names, structure, duplication) with file_edit, and run the tests or build afterwards to show nothing changed. List each change in one line.`,
  },
  {
    name: "clean",
    summary: "Remove dead code, unused imports and leftovers",
    argHint: "[file | path]",
    build: (args) =>
      `Remove dead code, unused imports and leftovers in ${or(args, "the project")}.\n\nConfirm with file_search that each thing is really unused before removing it, edit with file_edit, and run the build or tests afterwards. List what was removed.`,
  },
  {
    name: "optimize",
    summary: "Find and apply performance improvements",
    argHint: "<file | function>",
    build: (args) =>
      `Find and apply performance improvements in ${or(args, DEFAULT_TASK)}.\n\nRead the code, name the costly parts and why, change the ones with a clear win, and check the behaviour is unchanged with the tests or a run. Report each change with its expected effect.`,
  },
  {
    name: "review",
    summary: "Review code for bugs, security and style",
    argHint: '[file | "changes"]',
    readOnly: true,
    build: (args) => {
      const target = !args.trim() || args.trim().toLowerCase() === "changes" ? "the current uncommitted changes" : args.trim();
      return `Review ${target} for bugs, security and style.\n\nRead the code (git diff for changes), then answer with findings ordered by severity, each with file and line, what is wrong and a concrete fix. Say plainly when nothing serious was found.`;
    },
  },
  {
    name: "security",
    summary: "Security audit — find vulnerabilities by severity",
    argHint: '[file | "."]',
    readOnly: true,
    build: (args) => {
      const target = !args.trim() || args.trim() === "." ? "the project" : args.trim();
      return `Audit ${target} for security vulnerabilities.\n\nLook for injection, unsafe paths, secrets in code, missing checks on input and access, and unsafe dependencies. Answer grouped by severity (critical, high, medium, low), each with file and line, the risk and the fix.`;
    },
  },
  {
    name: "deps",
    summary: "Audit dependencies — outdated, unused, risky",
    argHint: "[package]",
    build: (args) =>
      `Audit the dependencies${args.trim() ? ` for ${args.trim()}` : " of the project"}: outdated, unused and risky ones.\n\nRead the manifest files, check usage with file_search, run the package manager's outdated or audit command where one exists, and answer with a table of findings and a recommended action each.`,
  },
  {
    name: "commit",
    summary: "Stage changes and write a clean git commit",
    argHint: "[message hint]",
    build: (args) =>
      `Stage the current changes and write a clean git commit${args.trim() ? ` (message hint: ${args.trim()})` : ""}.\n\nRun git status and git diff, stage the related changes, and commit with a short subject line and a body that says why. Never use --no-verify. Report the commit hash and subject.`,
  },
  {
    name: "pr",
    summary: "Push the branch and open a pull request",
    argHint: "[title or focus]",
    build: (args) =>
      `Push the current branch and open a pull request${args.trim() ? ` (title or focus: ${args.trim()})` : ""}.\n\nCheck git status and the commits on the branch, push it, and open the pull request with a title and a description of what changed and how it was tested. Report the link.`,
  },
  {
    name: "undo",
    summary: "Revert the last change and explain what was rolled back",
    argHint: "[file]",
    build: (args) =>
      `Revert the last change${args.trim() ? ` to ${args.trim()}` : ""} and explain what was rolled back.\n\nFind the last change with git status, git diff and git log, revert it safely (never discard work you cannot name), and report exactly what was undone.`,
  },
  {
    name: "docs",
    summary: "Generate or update documentation",
    argHint: '[file | "readme"]',
    build: (args) => {
      const target = !args.trim() || args.trim().toLowerCase() === "readme" ? "the project README" : args.trim();
      return `Generate or update the documentation for ${target}.\n\nRead the code it describes, then write or update the text with file_write / file_edit so it matches what the code really does: purpose, setup, usage and examples. Report what was written.`;
    },
  },
  {
    name: "init",
    summary: "Scan the project and write an AGENTS.md overview",
    argHint: "",
    build: () =>
      "Scan the project and write an AGENTS.md overview at its root.\n\nList the folders and read the manifest, build and test files, then write AGENTS.md with: what the project is, how to build, test and run it, the layout, the conventions, and anything an agent must not do. Report what it says.",
  },
];

export const SLASH_COMMAND_TABLE: ReadonlyArray<SlashCommand> = ENTRIES.map((entry) => {
  const readOnly = entry.readOnly === true;
  return {
    name: entry.name,
    summary: entry.summary,
    argHint: entry.argHint,
    readOnly,
    scope: entry.scope ?? "agent",
    local: entry.local === true,
    build: readOnly ? (args: string) => `${entry.build(args)}${readOnlyTail()}` : entry.build,
  };
});

const GOAL_CLEAR_WORDS = new Set(["clear", "off", "none", "reset"]);

export function isGoalClearWord(text: string): boolean {
  return GOAL_CLEAR_WORDS.has(text.trim().toLowerCase());
}

function fitsMode(command: SlashCommand, agentMode: boolean): boolean {
  return agentMode || command.scope === "chat";
}

export interface ParsedSlashCommand {
  command: SlashCommand;
  args: string;
  expanded: string;
}

const SHAPE = /^\/([a-z][a-z0-9_-]*)(?:\s+([\s\S]*))?$/i;

/** A command when the name is in the table and its scope fits the mode; anything else is ordinary text. */
export function parseSlashCommand(text: string, agentMode: boolean): ParsedSlashCommand | null {
  const match = SHAPE.exec(text.trim());
  if (!match) return null;
  const name = match[1].toLowerCase();
  const command = SLASH_COMMAND_TABLE.find((entry) => entry.name === name);
  if (!command || !fitsMode(command, agentMode)) return null;
  const args = (match[2] ?? "").trim();
  return { command, args, expanded: command.build(args) };
}

export interface SlashSuggestion {
  name: string;
  summary: string;
  argHint: string;
}

/** While the text is "/" and a partial name: the commands that start with it and fit the mode. */
export function slashCommandSuggestions(text: string, agentMode: boolean): SlashSuggestion[] {
  const match = /^\/([a-z][a-z0-9_-]*)?$/i.exec(text);
  if (!match) return [];
  const typed = (match[1] ?? "").toLowerCase();
  return SLASH_COMMAND_TABLE.filter((command) => fitsMode(command, agentMode) && command.name.startsWith(typed)).map((command) => ({
    name: `/${command.name}`,
    summary: command.summary,
    argHint: command.argHint,
  }));
}

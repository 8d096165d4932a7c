// pr_resume: a pull request's title, body, branches, latest comments and diff
// through the gh command line, as one Markdown summary.
import { shellQuote } from "./git_tools";
import { runShell } from "./shell_runs";
import { errorMessage } from "./tool_text";
import type { RunContext, ToolArgs } from "./types";

export interface PrRef {
  owner: string;
  repo: string;
  number: number;
  url: string;
}

export interface PrComment {
  author: string;
  body: string;
  createdAt: string;
}

export interface PrSummary {
  url: string;
  title: string;
  body: string;
  state: string;
  headRefName: string;
  baseRefName: string;
  author: string;
  comments: PrComment[];
  diff: string;
}

export const NOT_A_PR_URL = "pr_resume: not a GitHub PR URL (expected https://github.com/<owner>/<repo>/pull/<number>)";

export function parsePrUrl(text: string): PrRef | null {
  const url = text.trim();
  const m = /^https?:\/\/github\.com\/([A-Za-z0-9][A-Za-z0-9-]{0,38})\/([A-Za-z0-9._-]{1,100})\/pull\/(\d+)(?:[?#/].*)?$/.exec(url);
  if (!m || Number(m[3]) <= 0) return null;
  return { owner: m[1], repo: m[2], number: Number(m[3]), url };
}

function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return `${text.slice(0, limit).trimEnd()}\n…(truncated, ${text.length - limit} chars dropped)`;
}

function login(value: unknown): string {
  if (typeof value === "string") return value;
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return typeof r.login === "string" ? r.login : "";
}

export function normalisePrJson(json: unknown, url: string, diff = ""): PrSummary {
  const r = (json && typeof json === "object" ? json : {}) as Record<string, unknown>;
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  const comments = Array.isArray(r.comments) ? r.comments : [];
  return {
    url,
    title: text(r.title),
    body: cut(text(r.body), 4000),
    state: text(r.state) || "UNKNOWN",
    headRefName: text(r.headRefName),
    baseRefName: text(r.baseRefName),
    author: login(r.author),
    comments: comments.slice(-12).map((c) => {
      const rc = (c && typeof c === "object" ? c : {}) as Record<string, unknown>;
      return { author: login(rc.author), body: cut(text(rc.body), 600), createdAt: text(rc.createdAt) };
    }),
    diff,
  };
}

export function renderPrResume(pr: PrSummary): string {
  const lines = [
    `# PR ${pr.url}`,
    `**State:** ${pr.state}  **Branch:** ${pr.headRefName} → ${pr.baseRefName}${pr.author ? `  **Author:** @${pr.author}` : ""}`,
    "",
    "## Title",
    pr.title || "(no title)",
    "",
    "## Description",
    pr.body || "(empty)",
    "",
  ];
  if (pr.comments.length > 0) {
    lines.push("## Latest comments");
    for (const c of pr.comments) {
      lines.push(`- **@${c.author}** (${c.createdAt}):`, ...c.body.split("\n").map((l) => `  ${l}`));
    }
    lines.push("");
  }
  if (pr.diff) lines.push("## Diff", "```diff", cut(pr.diff, 8000), "```");
  return lines.join("\n").trimEnd();
}

export async function prResume(args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> {
  const ref = parsePrUrl(typeof args.url === "string" ? args.url : "");
  if (!ref) return NOT_A_PR_URL;
  const cwd = typeof args.cwd === "string" ? args.cwd : undefined;
  const repo = shellQuote(`${ref.owner}/${ref.repo}`);
  try {
    const view = await runShell(
      `gh pr view ${ref.number} --repo ${repo} --json title,body,state,headRefName,baseRefName,author,comments`,
      { cwd, timeout: 60000 },
      ctx,
      signal,
    );
    if (view.exitCode !== 0) return `pr_resume: gh pr view failed (exit ${view.exitCode ?? "?"}): ${view.stderr || view.stdout}`;
    let json: unknown;
    try {
      json = JSON.parse(view.stdout);
    } catch (error) {
      return `pr_resume: unparseable gh output (${errorMessage(error)})`;
    }
    const diffRun = await runShell(`gh pr diff ${ref.number} --repo ${repo}`, { cwd, timeout: 60000 }, ctx, signal);
    return renderPrResume(normalisePrJson(json, ref.url, diffRun.exitCode === 0 ? diffRun.stdout : ""));
  } catch (error) {
    return `Error: ${errorMessage(error)}`;
  }
}

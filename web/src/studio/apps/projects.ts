// The Claude-style clone's projects and attachments: limits, the knowledge
// read from public GitHub projects, and the context given to the model.
export const PROJECTS_KEPT = 20;
export const PROJECT_NAME_MAX = 40;
export const PROJECT_INSTRUCTIONS_MAX = 4000;
export const KNOWLEDGE_FILE_CHARS = 20000;
export const PROJECT_FULL_CHARS = 60000;
export const PROJECT_CONTEXT_CHARS = 24000;
export const PROJECT_FULL = "This project is full (about 60,000 characters).";
export const REPO_FORM = "Write it as owner/name, like octocat/Hello-World";
export const README_CHARS = 8000;
export const TREE_PATHS = 150;

export const ATTACHMENT_MAX_BYTES = 400 * 1024;
export const ATTACHMENT_CHARS = 30000;
export const ATTACHMENT_ACCEPT =
  ".txt,.md,.markdown,.csv,.tsv,.json,.yaml,.yml,.toml,.ini,.xml,.html,.htm,.css,.js,.mjs,.ts,.tsx,.jsx,.py,.rb,.go,.rs,.java,.kt,.c,.h,.cpp,.hpp,.cs,.php,.swift,.sh,.sql,.log,.srt,.vtt,text/*";

export interface Knowledge {
  name: string;
  text: string;
}

export interface Project {
  id: string;
  name: string;
  instructions: string;
  knowledge: Knowledge[];
}

export const attachmentTooBig = (name: string) => `${name} is over 400 KB.`;

/** A text file as it is appended to the message. */
export function attachmentBlock(name: string, text: string): string {
  return `Attached file ${name}:\n\`\`\`\n${text.slice(0, ATTACHMENT_CHARS)}\n\`\`\``;
}

export function projectSize(project: Project): number {
  return project.knowledge.reduce((sum, k) => sum + k.text.length, 0);
}

/** Adds a knowledge piece unless the project is already about full. */
export function addKnowledge(project: Project, piece: Knowledge): string | null {
  if (projectSize(project) + piece.text.length > PROJECT_FULL_CHARS) return PROJECT_FULL;
  project.knowledge.push(piece);
  return null;
}

/** The stored projects, dropping anything that is not one. */
export function readProjects(raw: string | null): Project[] {
  try {
    const value: unknown = JSON.parse(raw ?? "[]");
    if (!Array.isArray(value)) return [];
    return value
      .filter((p): p is Project => !!p && typeof p.id === "string" && typeof p.name === "string" && Array.isArray(p.knowledge))
      .map((p) => ({ ...p, instructions: typeof p.instructions === "string" ? p.instructions : "" }))
      .slice(0, PROJECTS_KEPT);
  } catch {
    return [];
  }
}

/** The project as the model sees it, within 24000 characters in all. */
export function projectContext(project: Project): string {
  const parts = [`PROJECT: ${project.name}`];
  if (project.instructions.trim()) parts.push(`Project instructions (follow these in every reply):\n${project.instructions.trim()}`);
  for (const piece of project.knowledge) parts.push(`--- ${piece.name} ---\n${piece.text}`);
  return parts.join("\n\n").slice(0, PROJECT_CONTEXT_CHARS);
}

/** "owner/name" or a GitHub address → the project's owner and name. */
export function parseRepo(text: string): { owner: string; name: string } | null {
  const typed = text.trim().replace(/\.git$/, "").replace(/\/+$/, "");
  const fromAddress = /^(?:https?:\/\/)?(?:www\.)?github\.com\/([\w.-]+)\/([\w.-]+)(?:\/.*)?$/i.exec(typed);
  const plain = /^([\w.-]+)\/([\w.-]+)$/.exec(typed);
  const match = fromAddress ?? plain;
  return match ? { owner: match[1], name: match[2] } : null;
}

export const GITHUB_API = "https://api.github.com";

export function githubError(status: number): string {
  if (status === 404) return "That repository or file was not found (it must be public).";
  if (status === 403 || status === 429) return "GitHub is rate limiting this connection (about 60 requests an hour without signing in). Try again later.";
  return `GitHub error ${status}.`;
}

/**
 * A public project read from GitHub's API as one knowledge text: the
 * description, language, the README's start and up to 150 file paths.
 */
export async function githubKnowledge(owner: string, name: string, fetchImpl: typeof fetch = fetch): Promise<Knowledge> {
  const base = `${GITHUB_API}/repos/${encodeURIComponent(owner)}/${encodeURIComponent(name)}`;
  const get = async (url: string, accept = "application/vnd.github+json") => {
    const response = await fetchImpl(url, { headers: { accept } });
    if (!response.ok) throw new Error(githubError(response.status));
    return response;
  };
  const repo = (await (await get(base)).json()) as { description?: unknown; language?: unknown; default_branch?: unknown; full_name?: unknown };
  let readme = "";
  try {
    readme = await (await get(`${base}/readme`, "application/vnd.github.raw")).text();
  } catch (error) {
    // A project without a README still has its description and files.
    if (!(error instanceof Error) || error.message !== githubError(404)) throw error;
  }
  const branch = typeof repo.default_branch === "string" && repo.default_branch ? repo.default_branch : "main";
  const tree = (await (await get(`${base}/git/trees/${encodeURIComponent(branch)}?recursive=1`)).json()) as { tree?: Array<{ path?: unknown; type?: unknown }> };
  const paths = (Array.isArray(tree.tree) ? tree.tree : [])
    .filter((entry) => entry?.type === "blob" && typeof entry.path === "string")
    .map((entry) => entry.path as string)
    .slice(0, TREE_PATHS);
  const title = typeof repo.full_name === "string" ? repo.full_name : `${owner}/${name}`;
  const text = [
    `GitHub project ${title}`,
    `Description: ${typeof repo.description === "string" ? repo.description : "(none)"}`,
    `Language: ${typeof repo.language === "string" ? repo.language : "(unknown)"}`,
    "",
    "README:",
    readme.slice(0, README_CHARS),
    "",
    "Files:",
    ...paths,
  ].join("\n");
  return { name: title, text };
}

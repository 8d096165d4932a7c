// The repository map at the start of a task: the backend's ranked files of
// the working folder as an initial reading list, and its reflection line.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { repoMapReflection } from "./codex_texts";

export interface RepoMapOutcome {
  section: string;
  reflection: string;
}

interface RepoMapFile {
  path: string;
  snippet: string;
}

function filesOf(reply: unknown): { files: RepoMapFile[]; count: number } {
  const record = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const files = (Array.isArray(record.files) ? record.files : [])
    .map((raw) => (raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {}))
    .filter((file) => typeof file.path === "string")
    .map((file) => ({ path: String(file.path), snippet: typeof file.snippet === "string" ? file.snippet : "" }));
  return { files, count: typeof record.count === "number" ? record.count : files.length };
}

export async function fetchRepoMap(folder: string, query: string, limit: number): Promise<RepoMapOutcome | null> {
  try {
    const reply = await backendCall("repo_map", { args: { workingDirectory: folder, query, limit } });
    const { files, count } = filesOf(reply);
    if (files.length === 0) return null;
    const lines = files.map((file) => (file.snippet ? `- ${file.path}: ${file.snippet}` : `- ${file.path}`));
    return {
      section: `Repository map (the most central files of the working folder, best first; read the relevant ones before changing code):\n${lines.join("\n")}`,
      reflection: repoMapReflection(files.map((file) => file.path), count),
    };
  } catch (error) {
    logger.warn("codex.repo_map_fetch_failed", { error: String(error) });
    return null;
  }
}

// What the Generate button checks before a job starts, and which finished
// jobs fit a tool's source box.
import type { Job } from "./jobs";
import { serviceLabel, type ServiceId } from "./services";
import type { Source, SourceKind, TabId, Tool } from "./tools";

export const PICTURE_LIMIT_BYTES = 8 * 1024 * 1024;
export const PROMPT_LIMIT = 2000;
export const NO_SOURCE = "Pick one of your finished models, or paste a link or task ID.";

function hasGlb(job: Job): boolean {
  const result = job.result;
  if (!result || (result.kind !== "3d" && result.kind !== "text")) return false;
  return Object.entries(result.files ?? {}).some(([name, url]) => /glb/i.test(name) || /\.glb(\?|$)/i.test(url));
}

export function glbFile(job: Job): string | null {
  const result = job.result;
  if (!result || (result.kind !== "3d" && result.kind !== "text")) return null;
  const entry = Object.entries(result.files ?? {}).find(([name, url]) => /glb/i.test(name) || /\.glb(\?|$)/i.test(url));
  return entry ? entry[1] : null;
}

function meshyTask(job: Job): string | null {
  const result = job.result;
  return result?.kind === "3d" && result.svc === "meshy" && result.taskId ? result.taskId : null;
}

/** The finished jobs a source of this kind can use. */
export function fittingJobs(jobs: Job[], kind: SourceKind): Job[] {
  return jobs.filter((job) => {
    if (job.status !== "done" || !job.result || (job.result.kind !== "3d" && job.result.kind !== "text")) return false;
    if (kind === "rig") return job.result.kind === "3d" && !!job.result.rigged;
    if (kind === "meshy") return !!meshyTask(job) || hasGlb(job);
    if (kind === "meshy-task") return !!meshyTask(job);
    return hasGlb(job);
  });
}

/** The source from a chosen job or a typed text; a typed link starts with http. */
export function resolveSource(kind: SourceKind, chosen: Job | null, typed: string): Source | null {
  const text = typed.trim();
  if (text) return /^https?:/i.test(text) ? { url: text } : { taskId: text };
  if (!chosen) return null;
  if (kind === "glb") {
    const url = glbFile(chosen);
    return url ? { url } : null;
  }
  const task = meshyTask(chosen);
  if (task) return { taskId: task };
  const url = glbFile(chosen);
  return url ? { url } : null;
}

export interface GenerateInput {
  tool: Tool;
  tab: TabId;
  prompt: string;
  pictures: number;
  source: Source | null;
  key(service: ServiceId): string | null;
  values: Record<string, unknown>;
}

/** The first reason Generate refuses, or null. */
export function generateProblem(input: GenerateInput): string | null {
  const { tool } = input;
  if (tool.prompt === "req" && input.prompt.trim().length < 3) {
    return input.tab === "edit" ? "Describe the change first." : "Describe what you want first.";
  }
  // Hi3D's picture-to-3D takes none only when it textures an existing model.
  const hi3d = tool.id === "hi3d-general";
  const needed = hi3d ? (String(input.values.request_type) === "2" ? 0 : 1) : tool.image?.min ?? 0;
  if (input.pictures < needed) return needed > 1 ? `Choose at least ${needed} pictures first.` : "Choose a picture first.";
  if (tool.src && !input.source) return NO_SOURCE;
  if (tool.id === "m-retexture" && !input.prompt.trim() && input.pictures === 0) return "Describe the new look, or add a style picture.";
  const services: ServiceId[] = [tool.svc];
  if (tool.extra === "imgsvc") services.push(String(input.values.imgsvc || "krea") as ServiceId);
  for (const service of services) {
    if (!input.key(service)) return `Add your ${serviceLabel(service)} key below first.`;
  }
  return null;
}

/** The picture box's label. */
export function pictureLabel(image: { min: number; max: number }): string {
  const need = image.min > 0 ? "required" : "optional";
  const head = image.max > 1 ? `Pictures (up to ${image.max}, ${need})` : `Picture (${need})`;
  return `${head}: PNG, JPEG or WebP, up to 8 MB each`;
}

export const PICTURE_TYPES = ["image/png", "image/jpeg", "image/webp"];

/** The refusal for a chosen file, or null when it may be read. */
export function pictureProblem(file: { name: string; size: number; type: string }): string | null {
  if (file.size > PICTURE_LIMIT_BYTES) return `${file.name} is over 8 MB.`;
  if (!PICTURE_TYPES.includes(file.type)) return `${file.name} is not a PNG, JPEG or WebP picture.`;
  return null;
}

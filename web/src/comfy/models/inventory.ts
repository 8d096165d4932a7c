// The installed-model inventory: ComfyUI's folder lists turned into typed
// rows. Partial downloads and stray VAE files are dropped, and in the desktop
// shell a look into each image file's header corrects the name-based type.
// Every folder read is a lane of its own: a failing lane is logged and
// contributes no rows.
import { backendCall } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { logger } from "../../bridge/logger";
import { isPlaceholderAnswer } from "../../bridge/placeholder";
import {
  ADDON_SOURCES,
  ANIMATEDIFF_SUBFOLDER,
  classifyModel,
  isImageModelType,
  isInstalledVideoType,
  isMusicModelType,
  isVideoModelType,
  subfolderForSource,
  type InventoryRow,
  type ModelSource,
  type ModelType,
} from "./types";
import { isComfyNotRunning } from "../reachability";
import { modelCatalogue, readModelFolder, readNodeCatalogue } from "./sources";

export const MODEL_EXTENSIONS = [".safetensors", ".sft", ".ckpt", ".pt", ".pth", ".bin", ".gguf", ".onnx", ".pkl"];
// ComfyUI-GGUF lists its diffusion models under this folder name.
export const GGUF_DIFFUSION_FOLDER = "unet_gguf";
const GIB = 2 ** 30;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function lane(folder: string): Promise<string[]> {
  try {
    return await readModelFolder(folder);
  } catch (error) {
    if (!isComfyNotRunning(error)) logger.warn("comfyui.inventory_lane_failed", { lane: folder, error: errorText(error) });
    return [];
  }
}

export function hasModelExtension(name: string): boolean {
  const n = name.toLowerCase();
  return MODEL_EXTENSIONS.some((e) => n.endsWith(e));
}

// A VAE file dropped into a model folder ("..._vae_fp16.safetensors");
// checkpoints with a baked VAE or a versioned VAE name are real models.
export function isStrayAddonFile(name: string): boolean {
  const n = name.toLowerCase();
  if (!/[-_. ]vae(?:[-_. ]?(?:fp16|fp32|bf16|fp8[a-z0-9_]*))?\.(?:safetensors|sft|ckpt|pt|pth|bin|gguf)$/.test(n)) return false;
  if (n.includes("baked")) return false;
  return !/(?:v\d+(?:\.\d+)*|\d+\.\d+)[-_. ]vae/.test(n);
}

export function isInstalledModelFile(name: string): boolean {
  return hasModelExtension(name) && !isStrayAddonFile(name);
}

interface SizeCheck {
  filename: string;
  exists: boolean;
  complete: boolean;
  actualBytes?: number;
}

interface SizeRequest {
  subfolder: string;
  filename: string;
  expectedBytes: number;
}

async function checkModelSizes(files: SizeRequest[]): Promise<SizeCheck[]> {
  const answer = await backendCall("check_model_sizes", { files });
  return Array.isArray(answer) ? (answer as SizeCheck[]) : [];
}

// Drops catalogue files that are on disk but smaller than the catalogue says.
// Without catalogue files among the names, or when the check fails, nothing
// is dropped.
export async function filterPartialFiles(names: readonly string[]): Promise<string[]> {
  const present = new Set(names);
  const requests = modelCatalogue()
    .files()
    .filter((f) => present.has(f.filename) && typeof f.sizeGB === "number" && f.sizeGB > 0)
    .map((f) => ({ subfolder: f.folder, filename: f.filename, expectedBytes: Math.round((f.sizeGB as number) * GIB) }));
  if (requests.length === 0) return [...names];
  let checks: SizeCheck[];
  try {
    checks = await checkModelSizes(requests);
  } catch (error) {
    if (!isPlaceholderAnswer(error)) logger.warn("comfyui.partial_download_check_failed", { error: errorText(error) });
    return [...names];
  }
  const partial = new Set(checks.filter((c) => c.exists && !c.complete).map((c) => c.filename));
  if (partial.size > 0) logger.info("comfyui.filtered_partial_downloads", { count: partial.size, files: [...partial] });
  return names.filter((n) => !partial.has(n));
}

// name → bytes on disk for the rows ComfyUI lists; {} when the sizes cannot be read.
export async function readModelDiskSizes(rows: readonly InventoryRow[]): Promise<Record<string, number>> {
  if (rows.length === 0) return {};
  try {
    const checks = await checkModelSizes(
      rows.map((r) => ({ subfolder: subfolderForSource(r.source), filename: r.name, expectedBytes: 0 })),
    );
    const sizes: Record<string, number> = {};
    for (const c of checks) if (c.exists && typeof c.actualBytes === "number") sizes[c.filename] = c.actualBytes;
    return sizes;
  } catch (error) {
    if (!isPlaceholderAnswer(error)) logger.warn("comfyui.disk_sizes_failed", { error: errorText(error) });
    return {};
  }
}

const SNIFFED_IMAGE_ARCHES = new Set<ModelType>([
  "flux",
  "flux2",
  "krea2",
  "zimage",
  "ernie_image",
  "qwenimage",
  "qwenimage1",
  "chroma",
  "hidream",
  "sd3",
  "lumina2",
  "sdxl",
  "sd15",
  "wan",
  "minimaxh3",
]);

interface SniffAnswer {
  folder: string;
  name: string;
  arch?: string | null;
  hasTextEncoder?: boolean;
  hasVae?: boolean;
}

// Corrects image rows by the architecture their safetensors header shows:
// VAE and text-encoder files go, known architectures retype the row.
export async function applyHeaderSniff(rows: readonly InventoryRow[]): Promise<InventoryRow[]> {
  if (!isDesktopShell()) return [...rows];
  const folderOf = (r: InventoryRow) => (r.source === "checkpoint" ? "checkpoints" : "diffusion_models");
  const candidates = rows.filter((r) => isImageModelType(r.type) && !r.name.toLowerCase().endsWith(".gguf"));
  if (candidates.length === 0) return [...rows];
  let answers: SniffAnswer[];
  try {
    const answer = await backendCall("sniff_model_files", {
      files: candidates.map((r) => ({ folder: folderOf(r), name: r.name })),
    });
    answers = Array.isArray(answer) ? (answer as SniffAnswer[]) : [];
  } catch (error) {
    logger.warn("comfyui.header_sniff_failed", { error: errorText(error) });
    return [...rows];
  }
  const byKey = new Map(answers.map((a) => [`${a.folder}/${a.name}`, a]));
  const out: InventoryRow[] = [];
  for (const row of rows) {
    const sniffed = candidates.includes(row) ? byKey.get(`${folderOf(row)}/${row.name}`) : undefined;
    const arch = sniffed?.arch ?? undefined;
    if (!sniffed || !arch) {
      out.push(row);
      continue;
    }
    if (arch === "vae" || arch === "text_encoder") continue;
    if (!SNIFFED_IMAGE_ARCHES.has(arch as ModelType)) {
      out.push(row);
      continue;
    }
    if (arch !== row.type) logger.info("comfyui.header_sniff_retyped", { name: row.name, from: row.type, to: arch });
    out.push({
      ...row,
      type: arch as ModelType,
      parts: { textEncoder: sniffed.hasTextEncoder === true, vae: sniffed.hasVae === true },
    });
  }
  return out;
}

function toRows(names: readonly string[], source: ModelSource): InventoryRow[] {
  return names.map((name) => ({ name, type: classifyModel(name), source }));
}

async function diffusionNames(): Promise<string[]> {
  const [plain, gguf] = await Promise.all([lane("diffusion_models"), lane(GGUF_DIFFUSION_FOLDER)]);
  return [...new Set([...plain, ...gguf])];
}

// Steps 1–4 of the inventory: read, (filter partials), drop stray VAEs,
// classify, sniff headers.
async function mainRows(filtered: boolean): Promise<InventoryRow[]> {
  let [checkpoints, diffusion] = await Promise.all([lane("checkpoints"), diffusionNames()]);
  if (filtered) [checkpoints, diffusion] = await Promise.all([filterPartialFiles(checkpoints), filterPartialFiles(diffusion)]);
  const rows = [
    ...toRows(checkpoints.filter((n) => !isStrayAddonFile(n)), "checkpoint"),
    ...toRows(diffusion.filter((n) => !isStrayAddonFile(n)), "diffusion_model"),
  ];
  return applyHeaderSniff(rows);
}

export async function getImageModels(): Promise<InventoryRow[]> {
  return (await mainRows(true)).filter((r) => isImageModelType(r.type));
}

export async function getVideoModels(): Promise<InventoryRow[]> {
  return (await mainRows(true)).filter((r) => isVideoModelType(r.type));
}

export async function getInstalledMainImageModels(): Promise<InventoryRow[]> {
  return (await mainRows(false)).filter((r) => isImageModelType(r.type));
}

export async function getInstalledMainVideoModels(): Promise<InventoryRow[]> {
  return (await mainRows(false)).filter((r) => isInstalledVideoType(r.type));
}

export async function getAnimateDiffMotionModels(): Promise<InventoryRow[]> {
  const names = (await lane(ANIMATEDIFF_SUBFOLDER)).filter(hasModelExtension);
  return names.map((name) => ({ name, type: "animatediff" as const, source: "motion_module" as const }));
}

export async function getInstalledVideoModels(): Promise<InventoryRow[]> {
  const [all, motion] = await Promise.all([mainRows(false), getAnimateDiffMotionModels()]);
  const rows = all.filter((r) => isInstalledVideoType(r.type));
  if (motion.length > 0) {
    const shipped = new Set(modelCatalogue().videoCheckpoints());
    rows.push(...motion, ...all.filter((r) => r.source === "checkpoint" && shipped.has(r.name)));
  }
  return rows;
}

export async function getInstalledImageModels(): Promise<InventoryRow[]> {
  const rows = await getInstalledMainImageModels();
  const addons = await Promise.all(ADDON_SOURCES.map(async (s) => toRows(await lane(subfolderForSource(s)), s)));
  const seen = new Set<string>();
  return [...rows, ...addons.flat()].filter((r) => !seen.has(r.name) && seen.add(r.name));
}

export async function getAudioModels(): Promise<InventoryRow[]> {
  const names = await filterPartialFiles(await lane("checkpoints"));
  return toRows(names, "checkpoint").filter((r) => isMusicModelType(r.type));
}

export async function getLipsyncModels(): Promise<InventoryRow[]> {
  return toRows(await diffusionNames(), "diffusion_model").filter((r) => r.type === "wans2v");
}

export async function getMotionModels(): Promise<InventoryRow[]> {
  return toRows(await diffusionNames(), "diffusion_model").filter((r) => r.type === "wananimate" || r.type === "wanvace");
}

// ComfyUI lists embeddings without their extension; the extension is found by
// asking which of the candidate files exists.
export async function getEmbeddings(): Promise<string[]> {
  const names = await lane("embeddings");
  const bare = names.filter((n) => !hasModelExtension(n));
  if (bare.length === 0) return names;
  let found = new Map<string, string>();
  try {
    const checks = await checkModelSizes(
      bare.flatMap((n) => MODEL_EXTENSIONS.map((e) => ({ subfolder: "embeddings", filename: n + e, expectedBytes: 0 }))),
    );
    const existing = new Set(checks.filter((c) => c.exists).map((c) => c.filename));
    found = new Map(bare.flatMap((n) => {
      const ext = MODEL_EXTENSIONS.find((e) => existing.has(n + e));
      return ext ? [[n, n + ext] as const] : [];
    }));
  } catch (error) {
    if (!isPlaceholderAnswer(error)) logger.warn("comfyui.embedding_filename_probe_failed", { error: errorText(error) });
  }
  return names.map((n) => found.get(n) ?? n);
}

// The inventory row a picked name stands for: the same name, else the same
// file name ignoring sub-folders and letter case.
export function resolveLocalOpPick(name: string, rows: readonly InventoryRow[]): InventoryRow | null {
  const exact = rows.find((r) => r.name === name);
  if (exact) return exact;
  const base = (n: string) => n.replace(/\\/g, "/").split("/").pop()!.toLowerCase();
  return rows.find((r) => base(r.name) === base(name)) ?? null;
}

export type VideoBackend = "wan" | "animatediff" | "none";

export async function detectVideoBackend(): Promise<VideoBackend> {
  try {
    const nodes = await readNodeCatalogue();
    const hasNode = (n: string) => Object.prototype.hasOwnProperty.call(nodes, n);
    if (["EmptyHunyuanLatentVideo", "UNETLoader", "CLIPLoader", "VAELoader"].every(hasNode)) {
      if ((await getInstalledMainVideoModels()).length > 0) return "wan";
    }
    if (hasNode("ADE_LoadAnimateDiffModel") && hasNode("ADE_UseEvolvedSampling")) return "animatediff";
    return "none";
  } catch (error) {
    logger.warn("comfyui.detect_video_backend_failed", { error: errorText(error) });
    return "none";
  }
}

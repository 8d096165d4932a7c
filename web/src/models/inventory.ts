// The inventory refresh: every enabled backend's models in one list, engine
// rows that another server lists from the same file folded away, ComfyUI's
// image and video models, and the one-time engine resume after the first
// engine listing of a page.
import { listModels as listOllamaModels, type OllamaModelRow } from "../backends/ollama/models";
import { backendCall, localFetch } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";
import { getEnabledProviderClients, type ModelInfo } from "../chat/clients";
import { checkComfyConnection } from "../comfy/catalogue";
import { getImageModels, getVideoModels, readModelDiskSizes, type InventoryRow } from "../comfy/models";
import { activateBuiltinModel, bundledToAIModels, isEmbeddingGgufName, listBundledModels } from "../engine/bundled_models";
import { bundledEngineStatus } from "../engine/engine_client";
import { ensureBundledEmbedAlive } from "../engine/embeddings";
import { isEngineSlotActive } from "../engine/engine_slot";
import { logger } from "../bridge/logger";
import { composeModelKey, modelIdOfKey } from "../providers/model_keys";
import { useProviderStore } from "../providers/provider_store";
import { useSettingsStore } from "../stores/settings_store";
import { isEngineRow } from "./grouping";
import { useModelStore } from "./model_store";
import { showModelNotice, modelNoticeText } from "./notices";
import { foldSameFileRows, foldedNote } from "./same_file";
import { ENGINE_GROUP_NAME, type ModelRecord } from "./types";

export const DISPLACED_LIST_LIMIT_MS = 3_000;
export const REPLACED_NOTICE_MS = 5 * 60_000;
export const RESUME_WAITS_MS = [1_500, 5_000];
export const SECOND_PASS_INTERVAL_MS = 2_000;
export const SECOND_PASS_ROUNDS = 60;

// Pauses, replaceable by tests.
let pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
export function setInventoryPauseForTests(next: ((ms: number) => Promise<void>) | null): void {
  pause = next ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error ?? "");
}

function inCloudMode(): boolean {
  return useSettingsStore.getState().settings.appMode === "cloud";
}

// ---- rows -------------------------------------------------------------------------

const INFO_FIELDS = [
  "contextLength",
  "supportsTools",
  "supportsVision",
  "createInChat",
  "limitedCapacity",
  "thinkMode",
  "effortLevels",
  "effortDefault",
  "effortNote",
  "effortLocal",
  "declaredContext",
  "creditRates",
  "flash",
  "unfiltered",
  "unrestricted",
] as const;

// A chat client's model as an inventory row (name = model key).
export function recordFromInfo(info: ModelInfo, providerId: string, entryId?: string): ModelRecord {
  const row: ModelRecord = {
    name: composeModelKey(providerId, info.id, entryId),
    model: info.id,
    size: typeof info.size === "number" && info.size > 0 ? info.size : 0,
    type: info.type === "image" || info.type === "video" ? info.type : "text",
    provider: providerId,
    providerName: info.providerName,
  };
  if (entryId) row.providerEntry = entryId;
  for (const field of INFO_FIELDS) {
    if (info[field] !== undefined) (row as unknown as Record<string, unknown>)[field] = info[field];
  }
  if (typeof info.name === "string" && info.name && info.name !== info.id) row.displayName = info.name;
  if (typeof info.lmsKey === "string") row.lmsKey = info.lmsKey;
  if (typeof info.path === "string") row.path = info.path;
  return row;
}

export function recordFromOllama(row: OllamaModelRow): ModelRecord {
  const record: ModelRecord = {
    ...(row as unknown as ModelRecord),
    name: row.name,
    model: row.name,
    size: typeof row.size === "number" && row.size > 0 ? row.size : 0,
    type: "text",
    provider: "ollama",
    providerName: "Ollama",
    supportsTools: row.supportsTools,
  };
  return record;
}

function isEmbeddingRow(row: ModelRecord): boolean {
  return isEmbeddingGgufName(row.model);
}

// ---- step 1: providers ------------------------------------------------------------

async function providerRows(): Promise<{ rows: ModelRecord[]; ollamaAnswered: boolean; ollamaEnabled: boolean }> {
  const engineHoldsSlot = isEngineSlotActive();
  const clients = getEnabledProviderClients().filter(({ record }) => !(engineHoldsSlot && record.id === "openai" && !record.entryId));
  let ollamaAnswered = false;
  const ollamaEnabled = clients.some(({ record }) => record.id === "ollama");
  const lists = await Promise.all(
    clients.map(async ({ record, client }) => {
      try {
        if (record.id === "ollama") {
          const rows = (await listOllamaModels()).map(recordFromOllama);
          if (rows.length > 0) ollamaAnswered = true;
          return rows;
        }
        const infos = await client.listModels();
        return infos.map((info) => recordFromInfo(info, record.id, record.entryId));
      } catch (error) {
        logger.debug("[useModels] a backend did not list its models", { provider: record.id, error: errorText(error) });
        return [];
      }
    }),
  );
  return { rows: lists.flat().filter((row) => !isEmbeddingRow(row)), ollamaAnswered, ollamaEnabled };
}

// ---- step 2: the server the engine displaced from the openai slot -----------------

function withLimit<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    promise,
    new Promise<T>((_, reject) => {
      timer = setTimeout(() => reject(new Error("the server did not answer in time")), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function displacedRows(): Promise<{ rows: ModelRecord[]; serverName: string } | null> {
  if (!isEngineSlotActive()) return null;
  const displaced = useProviderStore.getState().providers.openai.displaced;
  if (!displaced || displaced.managed || !displaced.isLocal || !displaced.baseUrl) return null;
  try {
    const headers: Record<string, string> = displaced.apiKey ? { Authorization: `Bearer ${displaced.apiKey}` } : {};
    const response = await withLimit(
      localFetch(displaced.baseUrl.replace(/\/+$/, "") + "/models", { headers, timeoutMs: DISPLACED_LIST_LIMIT_MS }),
      DISPLACED_LIST_LIMIT_MS,
    );
    if (!response.ok) return null;
    const body = (await response.json()) as { data?: Array<Record<string, unknown>> };
    const rows = (Array.isArray(body?.data) ? body.data : [])
      .filter((item) => item && typeof item.id === "string" && item.id)
      .map((item) => ({
        ...recordFromInfo({ ...(item as object), id: String(item.id), provider: "openai", providerName: displaced.name } as ModelInfo, "openai"),
        fromDisplacedServer: true,
      }))
      .filter((row) => !isEmbeddingRow(row));
    return { rows, serverName: displaced.name };
  } catch {
    return null;
  }
}

// ---- step 3: engine rows and the one-time resume ------------------------------------

let resumeArmed = true;

// Arms the one-time engine resume again: the next engine listing in local
// mode brings the engine back up on the picked engine model.
export function rearmEngineResume(): void {
  resumeArmed = true;
}

export function isEngineResumeArmed(): boolean {
  return resumeArmed;
}

const NO_ENGINE_COMMANDS = [
  "not found",
  "unknown command",
  "unknown backend command",
  "no such command",
  "invalid command",
  "command not allowed",
  "not allowed by scope",
  "not implemented",
  "is not a function",
  "not available in this build",
  "not running in the desktop shell",
  "the desktop shell is not available",
];

function backendLacksEngine(error: unknown): boolean {
  const text = errorText(error).toLowerCase();
  return NO_ENGINE_COMMANDS.some((phrase) => text.includes(phrase));
}

const NOT_RETRIED = ["did not become healthy", "could not open a local port", "is missing from this installation", "model file not found", "has no model file named"];

export function engineStartFailedText(model: string, error: string): string {
  return `Couldn't start the Velto Engine with "${model}": ${error}`;
}

// Brings the engine up on the picked engine model; "not eligible" when the
// engine runs already or the pick is no engine model.
export async function resumeEngine(): Promise<"running" | "activated" | "not eligible" | "failed"> {
  let lastError = "";
  for (let attempt = 0; attempt <= RESUME_WAITS_MS.length; attempt += 1) {
    try {
      const status = await bundledEngineStatus();
      if (status?.running) return "running";
      const active = useModelStore.getState().activeModel;
      const row = active ? useModelStore.getState().models.find((model) => model.name === active) : undefined;
      if (!active || !row || !isEngineRow(row)) return "not eligible";
      if (!(await activateBuiltinModel(active))) throw new Error(`has no model file named ${modelIdOfKey(active)}`);
      return "activated";
    } catch (error) {
      lastError = errorText(error);
      logger.warn("[useModels] Velto Engine resume failed", { attempt: attempt + 1, error: lastError });
      if (NOT_RETRIED.some((phrase) => lastError.includes(phrase))) break;
      if (attempt < RESUME_WAITS_MS.length) await pause(RESUME_WAITS_MS[attempt]);
    }
  }
  const active = useModelStore.getState().activeModel;
  showModelNotice({
    key: "engine-error",
    text: engineStartFailedText(active ? modelIdOfKey(active) : "", lastError),
    kind: "error",
    durationMs: null,
  });
  return "failed";
}

// The running resume and second pass, if any (tests wait for them).
let runningResume: Promise<unknown> | null = null;
let runningSecondPass: Promise<unknown> | null = null;
export function pendingEngineResume(): Promise<unknown> | null {
  return runningResume;
}
export function pendingSecondPass(): Promise<unknown> | null {
  return runningSecondPass;
}

async function engineRows(listed: readonly ModelRecord[]): Promise<{ rows: ModelRecord[]; note: string | null; resume: boolean }> {
  try {
    const files = await listBundledModels();
    const rows = bundledToAIModels(files).map((row) => ({ ...row, size: row.size ?? 0 }) as ModelRecord);
    let resume = false;
    if (resumeArmed && !inCloudMode()) {
      resumeArmed = false;
      resume = isEngineSlotActive();
    } else {
      void ensureBundledEmbedAlive().catch(() => {});
    }
    const { kept, folded } = foldSameFileRows(rows, listed);
    let note: string | null = null;
    if (folded.length > 0) {
      const server = folded[0].servedBy as ModelRecord;
      note = foldedNote(folded.length, ENGINE_GROUP_NAME, server.providerName ?? "another backend");
    }
    return { rows: kept, note, resume };
  } catch (error) {
    if (resumeArmed && !inCloudMode() && backendLacksEngine(error)) resumeArmed = false;
    return { rows: [], note: null, resume: false };
  }
}

// ---- step 5: ComfyUI ------------------------------------------------------------------

let secondPassRan = false;

function extensionOf(name: string): string {
  const match = /\.([a-z0-9]+)$/i.exec(name);
  return match ? match[1].toLowerCase() : "";
}

function comfyRecord(row: InventoryRow, kind: "image" | "video", sizes: Record<string, number>): ModelRecord {
  return {
    name: row.name,
    model: row.name,
    size: sizes[row.name] ?? 0,
    format: extensionOf(row.name),
    architecture: row.type,
    type: kind,
    providerName: "ComfyUI",
    source: row.source,
  };
}

async function comfyRows(): Promise<ModelRecord[]> {
  if (!isDesktopShell() && !(await checkComfyConnection())) return [];
  const [image, video] = await Promise.all([
    getImageModels().catch((error) => {
      logger.warn("[useModels] ComfyUI image discovery failed", { error: errorText(error) });
      return null;
    }),
    getVideoModels().catch((error) => {
      logger.warn("[useModels] ComfyUI video discovery failed", { error: errorText(error) });
      return null;
    }),
  ]);
  // Discovery failed on both sides, or found nothing because ComfyUI is not
  // answering (its folder reads fail quietly): it may still be starting.
  const nothing = (image ?? []).length === 0 && (video ?? []).length === 0;
  if ((image === null && video === null) || (nothing && !(await checkComfyConnection()))) {
    startSecondPass();
    return [];
  }
  const all = [...(image ?? []), ...(video ?? [])];
  const sizes = await readModelDiskSizes(all).catch(() => ({}) as Record<string, number>);
  const seen = new Set<string>();
  const rows: ModelRecord[] = [];
  for (const row of image ?? []) if (!seen.has(row.name) && seen.add(row.name)) rows.push(comfyRecord(row, "image", sizes));
  for (const row of video ?? []) if (!seen.has(row.name) && seen.add(row.name)) rows.push(comfyRecord(row, "video", sizes));
  return rows;
}

// ComfyUI may still be starting: watch its status and list again once it runs.
function startSecondPass(): void {
  if (secondPassRan) return;
  secondPassRan = true;
  runningSecondPass = (async () => {
    for (let round = 0; round < SECOND_PASS_ROUNDS; round += 1) {
      let status: { running?: boolean; starting?: boolean } | null = null;
      try {
        status = await backendCall("comfyui_status");
      } catch {
        status = null;
      }
      if (status?.running) {
        logger.info("[useModels] ComfyUI inventory second pass", { outcome: "running, listing again" });
        await refreshModelInventory();
        return;
      }
      if (!status?.starting) {
        logger.info("[useModels] ComfyUI inventory second pass", { outcome: "not starting" });
        return;
      }
      await pause(SECOND_PASS_INTERVAL_MS);
    }
    logger.info("[useModels] ComfyUI inventory second pass", { outcome: "gave up" });
  })().finally(() => {
    runningSecondPass = null;
  });
}

// ---- the refresh -------------------------------------------------------------------------

function withoutPrefix(key: string): string {
  return modelIdOfKey(key);
}

export function replacedModelText(previous: string, next: string): string {
  return `"${withoutPrefix(previous)}" is gone from the model list, so the chat switched to "${withoutPrefix(next)}".`;
}

async function collectRows(): Promise<{ rows: ModelRecord[]; notes: string[]; resume: boolean }> {
  const notes: string[] = [];
  const [providers, displaced] = await Promise.all([providerRows(), displacedRows()]);
  let rows = providers.rows;
  if (displaced) {
    const { kept, folded } = foldSameFileRows(displaced.rows, rows);
    if (folded.length > 0) {
      const server = folded[0].servedBy as ModelRecord;
      notes.push(foldedNote(folded.length, displaced.serverName, server.providerName ?? "another backend"));
    }
    rows = [...rows, ...kept];
  }
  const engine = await engineRows(rows);
  if (engine.note) notes.push(engine.note);
  rows = [...engine.rows, ...rows];
  if (providers.ollamaEnabled && !providers.ollamaAnswered) {
    try {
      const tags = (await listOllamaModels()).map(recordFromOllama).filter((row) => !isEmbeddingRow(row));
      const names = new Set(rows.map((row) => row.name));
      rows = [...rows, ...tags.filter((row) => !names.has(row.name))];
    } catch {
      // Ollama is not answering: it contributes nothing.
    }
  }
  const comfy = await comfyRows();
  const names = new Set(rows.map((row) => row.name));
  rows = [...rows, ...comfy.filter((row) => !names.has(row.name))];
  return { rows, notes, resume: engine.resume };
}

// Asks every backend for its models and puts them into the store. Never throws.
export async function refreshModelInventory(): Promise<void> {
  const store = useModelStore.getState();
  store.beginInventoryRefresh();
  try {
    const before = useModelStore.getState().activeModel;
    const { rows, notes, resume } = await collectRows();
    useModelStore.getState().setFoldedRows(notes.length > 0 ? notes.join(" ") : null);
    useModelStore.getState().setModels(rows);
    // The resume reads the pick among the rows just listed.
    if (resume) runningResume = resumeEngine().finally(() => (runningResume = null));
    const after = useModelStore.getState().activeModel;
    if (before && after && before !== after && !modelNoticeText("engine-error")) {
      showModelNotice({ key: "model-replaced", text: replacedModelText(before, after), kind: "info", durationMs: REPLACED_NOTICE_MS });
    }
  } catch (error) {
    logger.warn("[useModels] Model list refresh failed", { error: errorText(error) });
  } finally {
    useModelStore.getState().endInventoryRefresh();
  }
}

let listedOnce = false;

// The first listing of the page, started by the first view that shows the
// list. Views mounting again later do not ask the backends again: the
// refresh events, the picker opening and the pulls do.
export function listInventoryOnce(): void {
  if (listedOnce) return;
  listedOnce = true;
  void refreshModelInventory();
}

export function resetInventoryForTests(): void {
  listedOnce = false;
  resumeArmed = true;
  secondPassRan = false;
  runningResume = null;
  runningSecondPass = null;
}

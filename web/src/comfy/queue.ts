// Submitting workflows to ComfyUI and editing its queue. Submission raises a
// readable rejection text; queue edits and history reads never raise.
import { logger } from "../bridge/logger";
import { COMFY_TIMEOUTS, comfyReadJson } from "./catalogue";
import { comfyFetch, isComfyNotRunning } from "./reachability";

export type WorkflowGraph = Record<string, { class_type?: string; inputs?: Record<string, unknown> } & Record<string, unknown>>;

const SALT_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";

function salt(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => SALT_ALPHABET[b % SALT_ALPHABET.length]).join("");
}

/** A copy of the graph whose every `filename_prefix` ends in "_" + six random characters. */
export function saltFilenamePrefixes(graph: WorkflowGraph): WorkflowGraph {
  const out: WorkflowGraph = {};
  for (const [id, node] of Object.entries(graph)) {
    const inputs = node?.inputs;
    if (inputs && typeof inputs.filename_prefix === "string") {
      out[id] = { ...node, inputs: { ...inputs, filename_prefix: `${inputs.filename_prefix}_${salt()}` } };
    } else {
      out[id] = node;
    }
  }
  return out;
}

interface NodeErrorEntry {
  class_type?: unknown;
  errors?: { message?: unknown; details?: unknown }[];
}

function detailText(details: unknown): string {
  if (typeof details !== "string" || !details) return "";
  const cut = details.indexOf(" not in [");
  return (cut >= 0 ? details.slice(0, cut) : details).slice(0, 200);
}

/** The readable text of a refused /prompt answer. */
export function rejectionText(status: number, body: string): string {
  if (!body.trim()) return `HTTP ${status}`;
  let parsed: { error?: unknown; node_errors?: Record<string, NodeErrorEntry> };
  try {
    parsed = JSON.parse(body);
    if (!parsed || typeof parsed !== "object") throw new Error("not an object");
  } catch {
    return body.slice(0, 500);
  }
  const parts: string[] = [];
  const error = parsed.error;
  if (typeof error === "string" && error) parts.push(error);
  else if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    parts.push((error as { message: string }).message);
  }
  for (const [id, entry] of Object.entries(parsed.node_errors ?? {})) {
    const messages = (Array.isArray(entry?.errors) ? entry.errors : []).map((item) => {
      const message = typeof item?.message === "string" ? item.message : "";
      const details = detailText(item?.details);
      return details ? `${message} (${details})` : message;
    });
    const classType = typeof entry?.class_type === "string" ? entry.class_type : "unknown";
    parts.push(`Node ${id} (${classType}): ${messages.join(", ")}`);
  }
  return parts.length ? parts.join(" | ") : `HTTP ${status}`;
}

/** Submits a graph as this page's job and answers its prompt id. */
export async function submitWorkflow(graph: WorkflowGraph, clientId: string): Promise<string> {
  const salted = saltFilenamePrefixes(graph);
  const response = await comfyFetch("/prompt", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ prompt: salted, client_id: clientId }),
    timeoutMs: COMFY_TIMEOUTS.prompt,
  });
  const body = await response.text();
  if (!response.ok) {
    const text = rejectionText(response.status, body);
    logger.warn("comfyui.workflow_rejected", { text, graph: JSON.stringify(salted).slice(0, 2_000) });
    throw new Error(`ComfyUI rejected workflow: ${text}`);
  }
  let promptId: unknown;
  try {
    promptId = (JSON.parse(body) as { prompt_id?: unknown })?.prompt_id;
  } catch {
    promptId = undefined;
  }
  if (typeof promptId !== "string" || !promptId) throw new Error("ComfyUI accepted the workflow but returned no prompt_id.");
  return promptId;
}

async function post(path: string, body: unknown, timeoutMs: number, what: string): Promise<boolean> {
  try {
    return (await comfyReadJson(path, timeoutMs, { method: "POST", body })).ok;
  } catch (error) {
    if (!isComfyNotRunning(error)) logger.warn("comfyui.request_failed", { what, error: String((error as Error)?.message ?? error) });
    return false;
  }
}

export const cancelGeneration = () => post("/interrupt", {}, COMFY_TIMEOUTS.edit, "interrupt");
export const clearComfyQueue = () => post("/queue", { clear: true }, COMFY_TIMEOUTS.edit, "clear queue");
export const freeMemory = () => post("/free", { unload_models: true, free_memory: true }, COMFY_TIMEOUTS.free, "free memory");

type QueueEntry = [number, string, unknown, { client_id?: unknown }?, ...unknown[]];
interface QueueState {
  running: QueueEntry[];
  pending: QueueEntry[];
}

async function readQueue(): Promise<QueueState | null> {
  try {
    const answer = await comfyReadJson("/queue", COMFY_TIMEOUTS.history);
    if (!answer.ok) return null;
    const value = answer.value as { queue_running?: unknown; queue_pending?: unknown } | null;
    const list = (entries: unknown) => (Array.isArray(entries) ? entries.filter(Array.isArray) : []) as QueueEntry[];
    return { running: list(value?.queue_running), pending: list(value?.queue_pending) };
  } catch {
    return null;
  }
}

const idOf = (entry: QueueEntry) => entry[1];

export async function abandonPrompt(promptId: string): Promise<void> {
  await post("/queue", { delete: [promptId] }, COMFY_TIMEOUTS.edit, "delete queued prompt");
  const queue = await readQueue();
  if (queue?.running.some((entry) => idOf(entry) === promptId)) await cancelGeneration();
}

export async function isPromptQueued(promptId: string): Promise<boolean> {
  const queue = await readQueue();
  if (!queue) return false;
  return [...queue.running, ...queue.pending].some((entry) => idOf(entry) === promptId);
}

export async function getHistory(promptId: string): Promise<Record<string, unknown> | null> {
  try {
    const answer = await comfyReadJson(`/history/${encodeURIComponent(promptId)}`, COMFY_TIMEOUTS.history);
    const record = (answer.value as Record<string, unknown> | null)?.[promptId];
    return record && typeof record === "object" ? (record as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function isOrphan(entry: QueueEntry, ownClientId: string): boolean {
  const clientId = entry[3]?.client_id;
  return typeof clientId === "string" && clientId.startsWith("kh-") && clientId !== ownClientId;
}

/**
 * Deletes pending jobs that other pages of this interface left in the queue
 * (client ids starting "kh-" other than ours) and interrupts one that runs.
 */
export async function sweepOrphanedKhJobs(ownClientId: string): Promise<number> {
  try {
    const queue = await readQueue();
    if (!queue) return 0;
    const pending = queue.pending.filter((entry) => isOrphan(entry, ownClientId)).map(idOf);
    const running = queue.running.some((entry) => isOrphan(entry, ownClientId));
    if (pending.length) {
      const response = await comfyFetch("/queue", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ delete: pending }),
        timeoutMs: COMFY_TIMEOUTS.edit,
      });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
    }
    if (running) await cancelGeneration();
    const count = pending.length + (running ? 1 : 0);
    logger.info("comfyui.orphan_sweep", { count });
    return count;
  } catch (error) {
    logger.warn("comfyui.orphan_sweep_failed", { error: String((error as Error)?.message ?? error) });
    return 0;
  }
}

// The cloud's library, tasks and inbox endpoints, as the Veltites view uses them.
import { logger } from "../bridge/logger";
import { cloudFetch, readCloudJson } from "../cloud";
import { DEFAULT_EMOJI, type InboxItem, type Job, type Veltite } from "./model";

type JsonRecord = Record<string, unknown>;
const isRecord = (value: unknown): value is JsonRecord => !!value && typeof value === "object" && !Array.isArray(value);
const strings = (value: unknown) => (Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);
const text = (value: unknown) => (typeof value === "string" ? value : "");

const enc = encodeURIComponent;
const json = (body: unknown): RequestInit => ({
  headers: { "content-type": "application/json" },
  body: JSON.stringify(body),
});

async function call<T = JsonRecord>(path: string, init: RequestInit = {}): Promise<T> {
  return readCloudJson<T>(await cloudFetch(path, init));
}

/** A bot as the cloud stored it, with every field in its expected form; null without an id. */
export function veltiteOf(value: unknown): Veltite | null {
  const body = isRecord(value) ? value : {};
  const record = [body.data, body.item, body.bot].find(isRecord) ?? body;
  const id = text(record.id);
  if (!id) return null;
  return {
    id,
    name: text(record.name),
    color: text(record.color) || "red",
    emoji: text(record.emoji) || DEFAULT_EMOJI,
    personality: text(record.personality),
    traits: strings(record.traits),
    description: text(record.description),
    instructions: text(record.instructions),
    web: record.web !== false,
    notes: strings(record.notes),
    starters: strings(record.starters),
    mcpServerIds: strings(record.mcpServerIds),
  };
}

function libraryItems(body: unknown): JsonRecord[] {
  const list = Array.isArray(body) ? body : isRecord(body) ? [body.items, body.library, body.data].find(Array.isArray) ?? [] : [];
  return list.filter(isRecord);
}

export async function listVeltites(): Promise<Veltite[]> {
  const items = libraryItems(await call<unknown>("/api/library")).filter((item) => item.kind === "bots" && typeof item.id === "string");
  const reads = await Promise.all(
    items.map(async (item) => {
      try {
        return veltiteOf(await call(`/api/library/bots/${enc(item.id as string)}`));
      } catch (error) {
        logger.warn("[VeltitesView] a Veltite could not be read", { id: item.id, error: String(error) });
        return null;
      }
    }),
  );
  return reads.filter((bot): bot is Veltite => bot !== null);
}

export async function saveVeltite(bot: Veltite): Promise<void> {
  await call(`/api/library/bots/${enc(bot.id)}`, { method: "PUT", ...json(bot) });
}

export async function deleteVeltite(id: string): Promise<void> {
  await call(`/api/library/bots/${enc(id)}`, { method: "DELETE" });
}

export async function listJobs(): Promise<Job[]> {
  const body = await call("/api/tasks");
  return (Array.isArray(body.jobs) ? body.jobs : []).filter((job): job is Job => isRecord(job) && typeof job.id === "string");
}

export function timeZoneName(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export async function saveJob(job: Job): Promise<Job> {
  const body = await call(`/api/tasks/${enc(job.id)}`, { method: "PUT", ...json({ ...job, tz: timeZoneName() }) });
  return isRecord(body.job) ? (body.job as unknown as Job) : job;
}

export async function deleteJob(id: string): Promise<void> {
  await call(`/api/tasks/${enc(id)}`, { method: "DELETE" });
}

export async function runJobNow(id: string): Promise<void> {
  await call(`/api/tasks/${enc(id)}/run`, { method: "POST" });
}

export async function listInbox(): Promise<InboxItem[]> {
  const body = await call("/api/inbox");
  return (Array.isArray(body.items) ? body.items : []).filter((item): item is InboxItem => isRecord(item) && typeof item.id === "string");
}

export async function deleteInboxItem(id: string): Promise<void> {
  await call(`/api/inbox/${enc(id)}`, { method: "DELETE" });
}

export async function markInboxRead(): Promise<void> {
  await call("/api/inbox/read", { method: "POST" });
}

export interface VeltitesData {
  bots: Veltite[];
  jobs: Job[];
  inbox: InboxItem[];
}

export async function loadVeltitesData(): Promise<VeltitesData> {
  const [bots, jobs, inbox] = await Promise.all([listVeltites(), listJobs(), listInbox()]);
  return { bots, jobs, inbox };
}

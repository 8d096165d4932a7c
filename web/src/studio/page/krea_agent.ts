// The Krea agent conversation: a thread kept on this device, pictures
// uploaded as assets, and a bounded wait for each run of the agent.
import { isWebAddress } from "./dom";
import { pictureProblem } from "./generate_checks";
import type { Relay } from "./relay";

export const AGENT_STORAGE = "velto-studio-agent";
export const AGENT_MESSAGES_KEPT = 30;
export const AGENT_PROMPT_MAX = 4000;
export const AGENT_PICTURES_MAX = 8;
export const AGENT_WAITS = 12;
export const AGENT_WAIT_SECONDS = 50;
export const AGENT_EFFORTS = ["default", "fast", "high", "xhigh"] as const;
export const MEDIA_POLL_MS = 2500;
export const MEDIA_LIMIT_MS = 2 * 60_000;
export const AGENT_FRESH = "Started a fresh session.";
export const AGENT_WORKING = "The agent is working";

export interface AgentMedia {
  kind: "image" | "video" | "file";
  url: string;
  name?: string;
}

export interface AgentMessage {
  role: "user" | "agent";
  text: string;
  media?: AgentMedia[];
  /** A link to the session in Krea, shown as a link only when it is http(s). */
  link?: string;
}

export interface AgentThread {
  sessionId?: string;
  msgs: AgentMessage[];
}

export function readThread(raw: string | null): AgentThread {
  try {
    const value = JSON.parse(raw ?? "null") as Partial<AgentThread> | null;
    if (!value || typeof value !== "object" || !Array.isArray(value.msgs)) return { msgs: [] };
    const msgs = value.msgs.filter((m): m is AgentMessage => !!m && (m.role === "user" || m.role === "agent") && typeof m.text === "string");
    return { sessionId: typeof value.sessionId === "string" ? value.sessionId : undefined, msgs: msgs.slice(-AGENT_MESSAGES_KEPT) };
  } catch {
    return { msgs: [] };
  }
}

export function writeThread(storage: Storage, thread: AgentThread): void {
  try {
    storage.setItem(AGENT_STORAGE, JSON.stringify({ sessionId: thread.sessionId, msgs: thread.msgs.slice(-AGENT_MESSAGES_KEPT) }));
  } catch {
    // Storage full: the thread stays on screen.
  }
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");

/** The link of an uploaded asset: url, uri, or "file:" and the id, at the top or under `asset`. */
export function assetLink(answer: Record<string, unknown>): string {
  for (const source of [answer, (answer.asset ?? {}) as Record<string, unknown>]) {
    const link = str(source.url) || str(source.uri) || (source.id !== undefined && source.id !== null && source.id !== "" ? `file:${source.id}` : "");
    if (link) return link;
  }
  return "";
}

export function attachedLine(count: number): string {
  return `(${count} ${count === 1 ? "picture" : "pictures"} attached)`;
}

/** "The agent is working" and one to three dots, by the wait's number. */
export function workingText(wait: number): string {
  return `${AGENT_WORKING}${".".repeat((wait % 3) + 1)}`;
}

function mediaKind(mime: string): AgentMedia["kind"] {
  if (mime.startsWith("video/")) return "video";
  if (mime.startsWith("image/")) return "image";
  return "file";
}

const FINISHED = /^(completed|failed|cancell?ed)$/i;

export interface AgentDeps {
  relay: Relay;
  hasKey(): boolean;
  storage: Storage;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

export class KreaAgent {
  thread: AgentThread;

  constructor(private readonly deps: AgentDeps) {
    this.thread = readThread(deps.storage.getItem(AGENT_STORAGE));
  }

  reset(): void {
    this.thread = { msgs: [{ role: "agent", text: AGENT_FRESH }] };
    writeThread(this.deps.storage, this.thread);
  }

  private add(message: AgentMessage): void {
    this.thread.msgs = [...this.thread.msgs, message].slice(-AGENT_MESSAGES_KEPT);
    writeThread(this.deps.storage, this.thread);
  }

  /** Checks before anything is sent; null when the message may go. */
  problem(prompt: string, pictures: Array<{ name: string; size: number; type: string }>): string | null {
    if (!prompt.trim() && !pictures.length) return "Tell the agent what to make first.";
    if (!this.deps.hasKey()) return "Add your Krea key below first.";
    for (const picture of pictures) {
      const problem = pictureProblem(picture);
      if (problem) return problem;
    }
    return null;
  }

  /** Sends one message and waits for the agent; throws a sentence on failure. */
  async send(prompt: string, effort: string, pictures: File[], onStatus: (text: string) => void): Promise<void> {
    const relay = this.deps.relay;
    const sleep = this.deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
    const attachments: Array<{ url: string; name: string; contentType: string }> = [];
    for (const picture of pictures.slice(0, AGENT_PICTURES_MAX)) {
      const form = new FormData();
      form.append("file", picture, picture.name);
      const link = assetLink(await relay.call("krea", "/assets", form));
      if (!link) throw new Error(`Krea did not return a link for ${picture.name}.`);
      attachments.push({ url: link, name: picture.name, contentType: picture.type });
    }
    const text = prompt.slice(0, AGENT_PROMPT_MAX);
    const body: Record<string, unknown> = { prompt: text, effort, attachments };
    if (this.thread.sessionId) body.sessionId = this.thread.sessionId;
    else body.name = text.slice(0, 80) || "Studio";
    const sent = await relay.call("krea", "/agent/send-message", body);
    this.thread.sessionId = str(sent.sessionId) || this.thread.sessionId;
    this.add({ role: "user", text: attachments.length ? `${text}\n${attachedLine(attachments.length)}` : text });
    const runId = str(sent.runId);
    let sessionLink = str(sent.sessionUrl) || str(sent.url);

    let last: Record<string, unknown> | null = null;
    for (let wait = 0; wait < AGENT_WAITS; wait += 1) {
      onStatus(workingText(wait));
      last = await relay.call("krea", "/agent/wait-for-session", { sessionId: this.thread.sessionId, runId, timeoutSeconds: AGENT_WAIT_SECONDS });
      sessionLink = str(last.sessionUrl) || str(last.url) || sessionLink;
      if (last.finished === true || FINISHED.test(str(last.status))) break;
      last = null;
    }
    const status = str(last?.status).toLowerCase();
    if (!last) {
      this.add({ role: "agent", text: "Still working. Open the session in Krea to follow along: ", link: sessionLink || this.thread.sessionId });
      return;
    }
    if (/^(failed|cancell?ed)$/.test(status)) {
      this.add({ role: "agent", text: str(last.error) || "The agent could not finish that." });
      return;
    }
    onStatus("Fetching results...");
    const media: AgentMedia[] = [];
    for (const item of Array.isArray(last.media) ? (last.media as Array<Record<string, unknown>>) : []) {
      try {
        const found = await this.mediaOf(item, sleep);
        if (found) media.push(found);
      } catch {
        // An item that fails is skipped; the rest still show.
      }
    }
    this.add({ role: "agent", text: str(last.text) || str(last.message), media });
  }

  private async mediaOf(item: Record<string, unknown>, sleep: (ms: number) => Promise<void>): Promise<AgentMedia | null> {
    const mime = str(item.mimeType) || str(item.contentType) || str(item.mime);
    const name = str(item.name) || undefined;
    const jobId = str(item.jobId) || str(item.job_id);
    if (jobId) {
      const now = this.deps.now ?? Date.now;
      const start = now();
      while (now() - start < MEDIA_LIMIT_MS) {
        const job = await this.deps.relay.call("krea", `/jobs/${encodeURIComponent(jobId)}`);
        const urls = ((job.result ?? {}) as { urls?: unknown }).urls;
        const first = Array.isArray(urls) ? urls.find((u): u is string => typeof u === "string") : undefined;
        if (first) return isWebAddress(first) ? { kind: mime ? mediaKind(mime) : /\.(mp4|webm|mov)(\?|$)/i.test(first) ? "video" : "image", url: first, name } : null;
        if (/fail|error|cancel/i.test(str(job.status))) return null;
        await sleep(MEDIA_POLL_MS);
      }
      return null;
    }
    const url = str(item.url);
    return isWebAddress(url) ? { kind: mediaKind(mime), url, name } : null;
  }
}

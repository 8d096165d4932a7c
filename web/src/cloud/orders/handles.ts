// Short handles by which a chat names inputs: earlier results (job:), cloud
// gallery entries (gal:), attachments of the user's messages (att:) and
// earlier items of the same order (item:).
import { HandleError, KEEP_MS, type HandleContext, type HandleKind } from "./types";

export type ResolvedHandle =
  | { handle: string; kind: HandleKind; ref: { type: "job"; jobId: string } }
  | { handle: string; kind: HandleKind; ref: { type: "item"; n: number } }
  | { handle: string; kind: HandleKind; ref: { type: "dataUrl"; url: string } }
  | { handle: string; kind: HandleKind; ref: { type: "blob"; file: Blob; name: string } };

export interface EarlierItem {
  n: number;
  kind: HandleKind;
}

const short = (id: string) => id.slice(0, 8);
const NOUN: Record<HandleKind, string> = { image: "image", video: "clip", audio: "sound track" };
export const kindNoun = (kind: HandleKind) => NOUN[kind];
export const kindWithArticle = (kind: HandleKind) => (kind === "image" ? "an image" : `a ${NOUN[kind]}`);

const usableAttachment = (a: HandleContext["attachments"][number]) => (a.kind === "image" ? !!a.base64 : !!a.file);

/** The handles that can be used now, newest kinds first as the chat sees them. */
export function validHandles(context: HandleContext, items: EarlierItem[] = [], kind?: HandleKind): string[] {
  const fresh = (createdAt: number) => context.now - createdAt <= KEEP_MS;
  const resultJobs = new Set(context.results.map((r) => r.jobId));
  const list: { handle: string; kind: HandleKind }[] = [
    ...items.map((item) => ({ handle: `item:${item.n}`, kind: item.kind })),
    ...context.results.filter((r) => fresh(r.createdAt)).map((r) => ({ handle: `job:${short(r.jobId)}`, kind: r.kind })),
    ...context.gallery
      .filter((g) => g.remoteUrl && g.jobId && fresh(g.createdAt) && !resultJobs.has(g.jobId))
      .map((g) => ({ handle: `gal:${short(g.jobId ?? g.id)}`, kind: g.kind })),
    ...context.attachments.filter(usableAttachment).map((a) => ({ handle: `att:${short(a.messageId)}:${a.index}`, kind: a.kind })),
  ];
  return list.filter((entry) => !kind || entry.kind === kind).map((entry) => entry.handle);
}

export function validHandlesText(context: HandleContext, items: EarlierItem[] = [], kind?: HandleKind): string {
  const list = validHandles(context, items, kind);
  if (!list.length) return kind ? `There is no ${NOUN[kind]} to use yet.` : "There are no results, gallery entries or attachments to use yet.";
  const shown = list.slice(0, 12).join(", ") + (list.length > 12 ? ", ..." : "");
  return kind ? `Valid ${NOUN[kind]} handles: ${shown}.` : `Valid handles: ${shown}.`;
}

/** Entries whose id equals the value or, from 8 characters on, starts with it. */
function byPrefix<T>(entries: T[], value: string, idOf: (entry: T) => string): T[] {
  return entries.filter((entry) => {
    const id = idOf(entry);
    return id === value || (value.length >= 8 && id.startsWith(value));
  });
}

export function resolveHandle(value: string, context: HandleContext, items: EarlierItem[] = [], kind?: HandleKind): ResolvedHandle {
  const tail = () => validHandlesText(context, items, kind);
  const fail = (text: string): never => {
    throw new HandleError(`${text} ${tail()}`);
  };
  const raw = String(value ?? "").trim();
  const match = /^(job|gal|att|item):(.+)$/.exec(raw);
  if (!match) {
    const named = context.attachments.filter((a) => usableAttachment(a) && a.name === raw);
    if (named.length === 1) return attachmentHandle(`att:${short(named[0]!.messageId)}:${named[0]!.index}`, named[0]!);
    return fail(`"${raw}" is not a handle. Use job:<id>, gal:<id>, att:<message>:<n> or item:<n>.`);
  }
  const [, type, rest] = match as unknown as [string, string, string];
  const quoted = `"${raw}"`;
  const expired = (createdAt: number, what: string) => {
    if (context.now - createdAt > KEEP_MS) fail(`${quoted} has expired: ${what} are kept for 7 days.`);
  };
  switch (type) {
    case "item": {
      const n = /^\d+$/.test(rest) ? Number(rest) : NaN;
      const item = items.find((entry) => entry.n === n);
      if (!item) return fail(`${quoted} is not an earlier item of this order.`);
      return { handle: raw, kind: item.kind, ref: { type: "item", n } };
    }
    case "att": {
      const parts = /^([^:]+):(\d+)$/.exec(rest);
      if (!parts) return fail(`${quoted} is not an attachment handle. Use att:<message>:<n>.`);
      const [, message, index] = parts as unknown as [string, string, string];
      const messages = [...new Set(byPrefix(context.attachments, message, (a) => a.messageId).map((a) => a.messageId))];
      if (messages.length > 1) return fail(`${quoted} matches more than one message.`);
      if (!messages.length) return fail(`Unknown handle ${quoted}.`);
      const ofMessage = context.attachments.filter((a) => a.messageId === messages[0]);
      const attachment = ofMessage.find((a) => a.index === Number(index));
      if (!attachment) {
        const count = ofMessage.length;
        return fail(`${quoted} does not exist: that message has ${count} ${count === 1 ? "attachment" : "attachments"}.`);
      }
      if (!usableAttachment(attachment)) {
        return fail(
          `${quoted} is no longer available: an attached clip or sound track is only kept while the page stays open. Ask the customer to attach the file again.`,
        );
      }
      return attachmentHandle(raw, attachment);
    }
    case "job": {
      const found = byPrefix(context.results, rest, (r) => r.jobId);
      if (found.length > 1) return fail(`${quoted} matches more than one result.`);
      if (!found.length) return fail(`Unknown handle ${quoted}.`);
      expired(found[0]!.createdAt, "results");
      return { handle: raw, kind: found[0]!.kind, ref: { type: "job", jobId: found[0]!.jobId } };
    }
    default: {
      const found = byPrefix(context.gallery, rest, (g) => g.jobId ?? g.id);
      const all = found.length ? found : byPrefix(context.gallery, rest, (g) => g.id);
      if (all.length > 1) return fail(`${quoted} matches more than one gallery entry.`);
      if (!all.length) return fail(`Unknown handle ${quoted}.`);
      const entry = all[0]!;
      if (!entry.remoteUrl || !entry.jobId) return fail(`${quoted} is a local result and cannot be used in the cloud.`);
      expired(entry.createdAt, "results");
      return { handle: raw, kind: entry.kind, ref: { type: "job", jobId: entry.jobId } };
    }
  }
}

function attachmentHandle(handle: string, attachment: HandleContext["attachments"][number]): ResolvedHandle {
  if (attachment.kind === "image") {
    return { handle, kind: "image", ref: { type: "dataUrl", url: `data:${attachment.mimeType || "image/png"};base64,${attachment.base64}` } };
  }
  return { handle, kind: attachment.kind, ref: { type: "blob", file: attachment.file!, name: attachment.name } };
}

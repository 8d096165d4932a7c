// The Create tools' environment for one conversation: its usable inputs,
// the account's policy, characters and credits, and the order store.
import { CREATE_ORIGIN, getContentPolicy, getQuota, listCloudCharacters, originHeaders } from "../../cloud";
import type { HandleContext, HandleKind, PriceDeps } from "../../cloud/orders";
import { checkPromptSafety, type SafetyResult } from "../../cloud/safety";
import { useCreateStore } from "../../create/create_store";
import { fetchStudioQuote } from "../../cloud/studio_quote";
import { useChatStore } from "../store";
import { useCreateOrderStore } from "./order_store";
import type { CreateToolEnv } from "./tool_env";

/** A clip or sound kept in memory with a message for Create. */
export interface CreateMedia {
  kind: "video" | "audio";
  name: string;
  mimeType: string;
  file: Blob | null;
}

export const isCreateMedia = (value: unknown): value is CreateMedia =>
  !!value && typeof value === "object" && ((value as CreateMedia).kind === "video" || (value as CreateMedia).kind === "audio");

// Images stored as chat attachment references are not sent again from here.
const isInlineImage = (data: string) => !data.startsWith("kh-attachment:");

export function conversationHandles(conversationId: string, now: number = Date.now()): HandleContext {
  const conversation = useChatStore.getState().conversations.find((item) => item.id === conversationId);
  const attachments: HandleContext["attachments"] = [];
  for (const message of conversation?.messages ?? []) {
    if (message.role !== "user") continue;
    let index = 0;
    for (const image of message.images ?? []) {
      index += 1;
      if (isInlineImage(image.data)) {
        attachments.push({ messageId: message.id, index, mimeType: image.mimeType, name: image.name, kind: "image", base64: image.data });
      }
    }
    for (const media of message.media ?? []) {
      if (!isCreateMedia(media)) continue;
      index += 1;
      const file = typeof Blob !== "undefined" && media.file instanceof Blob ? media.file : null;
      attachments.push({ messageId: message.id, index, mimeType: media.mimeType, name: media.name, kind: media.kind, file });
    }
  }
  const results = useCreateOrderStore
    .getState()
    .results(conversationId)
    .map((result) => ({ jobId: result.jobId, kind: result.kind as HandleKind, createdAt: result.createdAt, title: result.title }));
  const gallery = useCreateStore
    .getState()
    .gallery.filter((item) => item.jobId && item.remoteUrl)
    .map((item) => ({
      id: item.id,
      jobId: item.jobId,
      kind: item.type as HandleKind,
      remoteUrl: item.remoteUrl,
      createdAt: item.createdAt,
      title: typeof item.label === "string" && item.label ? item.label : (item.prompt ?? ""),
    }));
  return { results, gallery, attachments, now };
}

async function accountPolicy(): Promise<"strict" | "soft" | "off"> {
  try {
    return (await getContentPolicy()).policy;
  } catch {
    return "soft";
  }
}

const priceDeps: PriceDeps = {
  quote: (model, prompt, params) => fetchStudioQuote(model, prompt, params, null, originHeaders(CREATE_ORIGIN)),
};

export function defaultCreateToolEnv(conversationId: string | null): CreateToolEnv {
  return {
    conversationId,
    handles: () => conversationHandles(conversationId ?? ""),
    openAllowed: async () => (await accountPolicy()) === "off",
    checkSafety: async () => {
      const policy = await accountPolicy();
      return (text: string): SafetyResult => checkPromptSafety(text, { tier: "cloud", policy });
    },
    characters: async () => {
      try {
        return (await listCloudCharacters()).map((item) => ({ id: item.id, name: item.name, family: item.base_family ?? "" }));
      } catch {
        return [];
      }
    },
    credits: async () => {
      try {
        const remaining = (await getQuota()).remaining as { credits?: unknown } | undefined;
        return typeof remaining?.credits === "number" && Number.isFinite(remaining.credits) ? remaining.credits : undefined;
      } catch {
        return undefined;
      }
    },
    spentBefore: (id) => useCreateOrderStore.getState().spent(id),
    priceDeps,
    addOrder: (order) => useCreateOrderStore.getState().add(order),
    newId: () => crypto.randomUUID(),
    now: () => Date.now(),
  };
}

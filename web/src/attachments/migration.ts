// Moves inline images out of stored conversations into attachment storage,
// as the prepare step of the conversation writer. Unchanged conversations and
// messages stay the very same objects. After a failed write the images stay
// inline and the migration pauses for 30 s. While images wait to move, the
// store backup is held back.
import { logger } from "../bridge/logger";
import { setAttachmentMigrationPending } from "../stores/store_backup";
import type { PreparedImage } from "./image_prepare";
import { isReference, storeImage } from "./references";

export const MIGRATION_PAUSE_MS = 30_000;

interface MessageLike {
  images?: PreparedImage[];
  [field: string]: unknown;
}
interface ConversationLike {
  messages?: MessageLike[];
  [field: string]: unknown;
}
export interface ConversationsState {
  conversations?: ConversationLike[];
  [field: string]: unknown;
}

let pausedUntil = 0;
let pending = false;

export function hasInlineImages(state: ConversationsState | null | undefined): boolean {
  return !!state?.conversations?.some((c) => c.messages?.some((m) => m.images?.some((img) => !isReference(img.data))));
}

export function isAttachmentMigrationPending(): boolean {
  return pending;
}
setAttachmentMigrationPending(isAttachmentMigrationPending);

export async function migrateConversations<S extends ConversationsState>(state: S, now: () => number = Date.now): Promise<S> {
  if (!hasInlineImages(state)) {
    pending = false;
    return state;
  }
  pending = true;
  if (now() < pausedUntil) return state;
  let failed = false;
  const conversations = [];
  let changedAny = false;
  for (const conversation of state.conversations ?? []) {
    let changedConversation = false;
    const messages = [];
    for (const message of conversation.messages ?? []) {
      if (failed || !message.images?.some((img) => !isReference(img.data))) {
        messages.push(message);
        continue;
      }
      const images: PreparedImage[] = [];
      let changedMessage = false;
      for (const image of message.images) {
        if (failed || isReference(image.data)) {
          images.push(image);
          continue;
        }
        try {
          images.push(await storeImage(image));
          changedMessage = true;
        } catch {
          logger.warn("[chat-attachments] attachment write failed, the image stays inline for now");
          pausedUntil = now() + MIGRATION_PAUSE_MS;
          failed = true;
          images.push(image);
        }
      }
      if (changedMessage) {
        messages.push({ ...message, images });
        changedConversation = true;
      } else messages.push(message);
    }
    if (changedConversation) {
      conversations.push({ ...conversation, messages });
      changedAny = true;
    } else conversations.push(conversation);
  }
  const next = changedAny ? { ...state, conversations } : state;
  pending = hasInlineImages(next);
  return next;
}

export function resetMigrationForTests(): void {
  pausedUntil = 0;
  pending = false;
}

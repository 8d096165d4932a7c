// The picture a video slide may show: the last image attached in the active
// conversation (newest message first, last image of that message).
import { base64ToBlob } from "../../attachments/image_prepare";
import { resolveImageData } from "../../attachments/references";
import { useChatStore } from "../store/chat_store";

/** A temporary object address of that image (the caller revokes it), or null. */
export async function lastChatImageSrc(): Promise<string | null> {
  const { conversations, activeConversationId } = useChatStore.getState();
  const conversation = conversations.find((candidate) => candidate.id === activeConversationId);
  if (!conversation) return null;
  for (let index = conversation.messages.length - 1; index >= 0; index--) {
    const images = conversation.messages[index].images;
    if (!images?.length) continue;
    const image = images[images.length - 1];
    try {
      return URL.createObjectURL(base64ToBlob(await resolveImageData(image.data), image.mimeType));
    } catch {
      return null;
    }
  }
  return null;
}

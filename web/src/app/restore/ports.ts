// The conversation store as the restore reaches it: hydration, merging
// recovered chats, change notices for the backup timer. Until it is
// registered the chat recovery waits for a later start.
export interface RestoredConversation {
  id: string;
  updatedAt?: unknown;
  messages?: unknown;
}

export interface ChatRestorePort {
  whenHydrated(): Promise<void>;
  conversations(): readonly RestoredConversation[];
  importConversations(list: RestoredConversation[], mode: "merge"): unknown;
  subscribe(listener: () => void): () => void;
}

let chatPort: ChatRestorePort | null = null;

export function registerChatRestorePort(port: ChatRestorePort | null): void {
  chatPort = port;
}
export function chatRestorePort(): ChatRestorePort | null {
  return chatPort;
}

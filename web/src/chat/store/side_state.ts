// Registration points for what other parts of the interface keep per
// conversation: their side state (dropped when a chat is deleted, copied when
// it is duplicated) and the remote-access dispatch. Stores register here at
// load, so the conversation store never imports them.
import { logger } from "../../bridge/logger";

export interface ConversationSideState {
  /** The store's name, for the logs. */
  name: string;
  drop?: (conversationId: string) => void | Promise<void>;
  /** `full` is false for a branch (a copy that ends at a message). */
  copy?: (fromId: string, toId: string, options: { full: boolean }) => void | Promise<void>;
  /** Log line of a failed copy, when it differs from the usual one. */
  copyFailureLog?: string;
}

export const DROP_FAILURE_LOG = "[chatStore] could not clear side state for a deleted chat";
export const COPY_FAILURE_LOG = "[chatStore] could not copy side state for a chat copy";
export const DOCUMENTS_COPY_FAILURE_LOG = "[chatStore] could not copy the documents of a chat";

const sideStates = new Map<string, ConversationSideState>();

// A later registration under the same name replaces the earlier one.
export function registerConversationSideState(entry: ConversationSideState): () => void {
  sideStates.set(entry.name, entry);
  return () => {
    if (sideStates.get(entry.name) === entry) sideStates.delete(entry.name);
  };
}

// Failures are logged with the store's name and never stop the others.
export async function dropConversationSideState(conversationId: string): Promise<void> {
  await Promise.all(
    [...sideStates.values()].map(async (entry) => {
      if (!entry.drop) return;
      try {
        await entry.drop(conversationId);
      } catch (error) {
        logger.warn(DROP_FAILURE_LOG, { store: entry.name, error });
      }
    }),
  );
}

export async function copyConversationSideState(fromId: string, toId: string, options: { full: boolean }): Promise<void> {
  await Promise.all(
    [...sideStates.values()].map(async (entry) => {
      if (!entry.copy) return;
      try {
        await entry.copy(fromId, toId, options);
      } catch (error) {
        logger.warn(entry.copyFailureLog ?? COPY_FAILURE_LOG, { store: entry.name, error });
      }
    }),
  );
}

export interface RemoteDispatchHooks {
  dispatchedConversationId: () => string | null | undefined;
  undispatch: () => unknown;
}

let remoteHooks: RemoteDispatchHooks | null = null;

export function setRemoteDispatchHooks(hooks: RemoteDispatchHooks | null): void {
  remoteHooks = hooks;
}

export function remoteDispatchHooks(): RemoteDispatchHooks | null {
  return remoteHooks;
}

export function resetSideStateForTests(): void {
  sideStates.clear();
  remoteHooks = null;
}

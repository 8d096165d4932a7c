// The writer of "chat-conversations": coalesced database writes whose prepare
// step moves inline images into attachment storage, flushed when the page is
// hidden. `swapIn` lets the live store take the migrated image lists.
import { coalescedStorage } from "../stores/coalesced_storage";
import { idbStorage } from "../stores/idb_storage";
import { migrateConversations, type ConversationsState } from "./migration";

export function createConversationsWriter<S extends ConversationsState>(swapIn?: (unprepared: S, written: S) => void) {
  return coalescedStorage<S>(idbStorage, {
    prepare: (state) => migrateConversations(state),
    prepared: swapIn,
    flushOnHide: true,
  });
}

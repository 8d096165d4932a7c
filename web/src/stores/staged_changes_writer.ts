// The writer of "staged-changes": coalesced database writes, flushed when the
// page is hidden or unloaded.
import { coalescedStorage } from "./coalesced_storage";
import { idbStorage } from "./idb_storage";

export const STAGED_CHANGES_KEY = "staged-changes";

export function createStagedChangesWriter<S>() {
  return coalescedStorage<S>(idbStorage, { flushOnHide: true });
}

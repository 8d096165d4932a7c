// The memory store's persistence: the ordered storage over the database
// key-value storage, and the check that what this page last read or wrote
// is still what the database holds.
import { idbStorage } from "../stores/idb_storage";
import { envelopeStorage } from "../stores/json_storage";
import { MEMORY_KEY, orderedStorage } from "../stores/ordered_storage";

export { MEMORY_KEY };
export const MEMORY_STORE_VERSION = 3;
export const CONFIRM_FAILED_TEXT = "Could not confirm saved memories";
export const CHANGED_WHILE_SAVING_TEXT = "Memories changed while saving. Try again.";

export const memoryTextStorage = orderedStorage(idbStorage);

export function memoryPersistStorage<S>() {
  return envelopeStorage<S>(memoryTextStorage);
}

// Confirms that the saved memories are the ones this page last read or
// wrote, then writes the same text back in a compare-and-set that holds only
// while `validator` does not throw. Answers the stored text.
export async function confirmSavedMemories(validator: () => void): Promise<string> {
  return memoryTextStorage.inOrder(async () => {
    const stored = await idbStorage.getItem(MEMORY_KEY);
    if (stored === null || stored !== memoryTextStorage.lastText()) throw new Error(CONFIRM_FAILED_TEXT);
    let refusal: unknown = null;
    const stillValid = () => {
      try {
        validator();
        return true;
      } catch (error) {
        refusal = error;
        return false;
      }
    };
    const committed = await idbStorage.commitIfUnchanged(MEMORY_KEY, stored, stored, stillValid);
    if (!committed) throw refusal instanceof Error ? refusal : new Error(CHANGED_WHILE_SAVING_TEXT);
    return stored;
  });
}

// Which memory collection is active, and the buttons that switch it.
import { useState } from "react";
import { useMemoryStore } from "../../../memory/memory_store";
import { useCloudAccountStore } from "../../../stores/cloud_account_store";
import { BUTTON_CLASS } from "../storage/FolderField";
import { COLLECTION_REFUSED_NOTICE } from "./memory_rules";

export function CollectionBox() {
  const owner = useMemoryStore((state) => state.activeMemoryOwner);
  const userId = useCloudAccountStore((state) => state.user?.id ?? null);
  const [refused, setRefused] = useState(false);
  const select = (next: string | null) => {
    // A successful switch rebuilds the whole section, this box included.
    if (!useMemoryStore.getState().selectMemoryCollection(next)) setRefused(true);
  };
  return (
    <div className="space-y-2 rounded-md border border-[var(--kh-border,#8884)] p-2" data-kh-memory-collection>
      <p>
        Memory collection: <strong>{owner === null ? "Local" : "Signed-in account"}</strong>
      </p>
      <p className="text-xs opacity-70">
        Local memories stay separate. Account collections are saved on this device. Cloud sync runs only when explicitly requested below.
      </p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON_CLASS} disabled={owner === null} onClick={() => select(null)}>
          Use local memories
        </button>
        {userId && (
          <button type="button" className={BUTTON_CLASS} disabled={owner === userId} onClick={() => select(userId)}>
            Use account memories
          </button>
        )}
      </div>
      {refused && (
        <p role="alert" className="text-xs text-red-600">
          {COLLECTION_REFUSED_NOTICE}
        </p>
      )}
    </div>
  );
}

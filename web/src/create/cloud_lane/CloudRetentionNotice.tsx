// Shown on the cloud lane until the user closes it; "Do not show again" keeps it closed.
import { useState } from "react";
import { useCreateStore } from "../create_store";
import { cloudNoticeDismissed, dismissCloudNotice } from "./retention_notice";
import { RETENTION_TEXT } from "./texts";

export function CloudRetentionNotice() {
  const backend = useCreateStore((state) => state.backend);
  const [hidden, setHidden] = useState(cloudNoticeDismissed);
  if (backend !== "cloud" || hidden) return null;
  return (
    <div role="note" className="flex flex-wrap items-center gap-2 rounded border px-3 py-2 text-sm" data-testid="cloud-retention-notice">
      <span className="flex-1">{RETENTION_TEXT}</span>
      <button
        type="button"
        className="kh-control"
        onClick={() => {
          dismissCloudNotice();
          setHidden(true);
        }}
      >
        Do not show again
      </button>
      <button type="button" className="kh-control" aria-label="Close" onClick={() => setHidden(true)}>
        ×
      </button>
    </div>
  );
}

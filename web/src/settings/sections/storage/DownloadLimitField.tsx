// "Download speed limit": MB/s shared by the model downloads Velto AI makes
// itself; an edit is applied when the field loses focus or on Enter.
import { useEffect, useState } from "react";
import { parseDownloadLimit } from "../../../downloads";
import { useSettingsStore } from "../../../stores/settings_store";
import { FIELD_CLASS } from "./FolderField";

export function downloadLimitNote(limit: number): string {
  return limit > 0
    ? `Model downloads share ${limit} MB/s between them. 0 removes the limit.`
    : "0 = no limit. Applies to the model files Velto AI downloads itself, all of them together. Ollama pulls and installs are not limited.";
}

export function DownloadLimitField() {
  const limit = useSettingsStore((state) => parseDownloadLimit(state.settings.downloadLimitMBps));
  const [draft, setDraft] = useState(String(limit));
  useEffect(() => setDraft(String(limit)), [limit]);

  const apply = () => {
    const next = parseDownloadLimit(draft);
    setDraft(String(next));
    if (next !== limit) useSettingsStore.getState().updateSettings({ downloadLimitMBps: next });
  };

  return (
    <div className="space-y-1">
      <label className="flex items-center gap-2">
        <span className="font-medium">Download speed limit</span>
        <input
          // Text, not a number field: "2,5" must reach the rule, which reads "," as ".".
          type="text"
          inputMode="decimal"
          className={`${FIELD_CLASS} w-24`}
          aria-label="Download speed limit"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={apply}
          onKeyDown={(event) => {
            if (event.key === "Enter") apply();
            // Arrow keys step by half a megabyte per second, as a number field would.
            if (event.key === "ArrowUp" || event.key === "ArrowDown") {
              event.preventDefault();
              const stepped = parseDownloadLimit(draft) + (event.key === "ArrowUp" ? 0.5 : -0.5);
              setDraft(String(Math.max(0, Math.round(stepped * 10) / 10)));
            }
          }}
        />
        <span className="text-xs opacity-70">MB/s</span>
      </label>
      <p className="text-xs opacity-70">{downloadLimitNote(limit)}</p>
    </div>
  );
}

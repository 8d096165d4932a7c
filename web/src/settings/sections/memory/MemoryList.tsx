// The searchable memory list with the switch for out-of-date entries.
import { useMemo, useState } from "react";
import { useMemoryStore } from "../../../memory/memory_store";
import { isOutOfDate } from "../../../memory/types";
import { SwitchRow } from "../../controls";
import { INPUT_CLASS } from "../storage/FolderField";
import { MemoryEntryRow } from "./MemoryEntryRow";
import { visibleEntries } from "./memory_rules";

export function MemoryList() {
  const entries = useMemoryStore((state) => state.entries);
  const [search, setSearch] = useState("");
  const [showOutdated, setShowOutdated] = useState(false);
  const outdated = useMemo(() => entries.filter(isOutOfDate).length, [entries]);
  const shown = useMemo(() => visibleEntries(entries, search, showOutdated), [entries, search, showOutdated]);
  return (
    <div className="space-y-2">
      <input className={INPUT_CLASS} aria-label="Search memories" placeholder="Search memories..." value={search} onChange={(e) => setSearch(e.target.value)} />
      {outdated > 0 && (
        <SwitchRow label={`Show outdated (${outdated})`} name="Toggle outdated memories" on={showOutdated} change={setShowOutdated} />
      )}
      {shown.length === 0 ? (
        <p className="text-xs opacity-70">{entries.length === 0 ? "No memories yet. The AI will learn about you over time." : "No matches."}</p>
      ) : (
        <ul className="max-h-96 space-y-1 overflow-y-auto" data-kh-memory-list>
          {shown.map((entry) => (
            <MemoryEntryRow key={entry.id} entry={entry} />
          ))}
        </ul>
      )}
    </div>
  );
}

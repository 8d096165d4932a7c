// The account memories' cloud synchronisation block of the Memory section:
// the two permission boxes, the sync, cancel and previous-copy review
// buttons, the status line, the conflicts with their choice and the review
// of the previous cloud copy. Rebuilt from scratch for every collection.
import { useEffect, useRef, useState } from "react";
import { useMemoryStore } from "../../memory/memory_store";
import type { MemoryEntry } from "../../memory/types";
import {
  normalizeSyncedMemory,
  finalizeLegacyMemories,
  reviewLegacyMemories,
  runMemorySync,
  syncFailureText,
  syncResultText,
  type ConflictChoice,
  type LegacyReview,
  type SyncConflict,
} from "../../memory/sync";
import { BUTTON_CLASS } from "./storage/FolderField";

const CHECKING_TEXT = "Checking previous memories...";
const SYNCING_TEXT = "Synchronizing memories...";
const REVIEW_READY_TEXT = "Review both versions before removing the previous cloud copy.";
const FINALIZED_TEXT = "Previous cloud copy removed. Older versions can no longer synchronize memories. Conversations keep synchronizing.";

type Job = { kind: "sync"; choice: ConflictChoice | null } | { kind: "review" } | { kind: "finalize" };
type Status = { text: string; tone: "info" | "error" };

export function MemoryCloudSync() {
  const owner = useMemoryStore((state) => state.activeMemoryOwner);
  const revision = useMemoryStore((state) => state.memoryCollectionRevision);
  if (owner === null) return null;
  return <CloudSyncBlock key={`${owner}:${revision}`} owner={owner} />;
}

// The local entry in the same field order as the cloud version beside it.
function comparable(entry: MemoryEntry | undefined): unknown {
  if (!entry) return null;
  try {
    return normalizeSyncedMemory(entry);
  } catch {
    return entry;
  }
}

function Json({ value, label }: { value: unknown; label: string }) {
  return (
    <div className="space-y-1">
      <p className="text-xs font-medium">{label}</p>
      <pre className="max-h-48 overflow-auto whitespace-pre-wrap rounded bg-black/5 p-2 text-[11px] dark:bg-white/5">
        {JSON.stringify(value, null, 2)}
      </pre>
    </div>
  );
}

function CloudSyncBlock({ owner }: { owner: string }) {
  const entries = useMemoryStore((state) => state.entries);
  const [allowCloud, setAllowCloud] = useState(false);
  const [allowSensitive, setAllowSensitive] = useState(false);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<Status | null>(null);
  const [conflicts, setConflicts] = useState<SyncConflict[]>([]);
  const [review, setReview] = useState<LegacyReview | null>(null);
  const [reviewConfirmed, setReviewConfirmed] = useState(false);
  const controller = useRef<AbortController | null>(null);
  const mounted = useRef(true);

  // Leaving the section stops a running run.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      controller.current?.abort();
    };
  }, []);

  // Any change of the entries makes the shown conflicts and review stale.
  useEffect(
    () =>
      useMemoryStore.subscribe((state, previous) => {
        if (state.entries === previous.entries) return;
        setConflicts([]);
        setReview(null);
        setReviewConfirmed(false);
      }),
    [],
  );

  const start = async (job: Job) => {
    if (useMemoryStore.getState().activeMemoryOwner !== owner || !allowCloud || controller.current) return;
    const abort = new AbortController();
    controller.current = abort;
    setRunning(true);
    setStatus({ text: job.kind === "sync" ? SYNCING_TEXT : CHECKING_TEXT, tone: "info" });
    setConflicts([]);
    if (job.kind !== "finalize") {
      setReview(null);
      setReviewConfirmed(false);
    }
    try {
      if (job.kind === "sync") {
        const result = await runMemorySync(owner, allowSensitive, job.choice, abort.signal);
        if (!mounted.current) return;
        setConflicts(result.conflicts);
        setStatus({ text: syncResultText(result), tone: "info" });
      } else if (job.kind === "review") {
        const found = await reviewLegacyMemories(owner, abort.signal);
        if (!mounted.current) return;
        setReview(found);
        setReviewConfirmed(false);
        setStatus({ text: REVIEW_READY_TEXT, tone: "info" });
      } else if (review) {
        await finalizeLegacyMemories(review, reviewConfirmed, abort.signal);
        if (!mounted.current) return;
        setReview(null);
        setStatus({ text: FINALIZED_TEXT, tone: "info" });
      }
    } catch (error) {
      if (!mounted.current) return;
      if (job.kind === "finalize") setReview(null);
      setStatus({ text: syncFailureText(error), tone: "error" });
    } finally {
      controller.current = null;
      if (mounted.current) setRunning(false);
    }
  };

  const localOf = (id: string): MemoryEntry | undefined => entries.find((entry) => entry.id === id);

  return (
    <div className="space-y-2" data-kh-memory-cloud="">
      <p className="text-xs opacity-70">
        Sync uploads this account collection to Velto Cloud and downloads changes. Deletions are shared across devices. Conflicting edits
        are not overwritten automatically.
      </p>
      <p className="text-xs opacity-70">
        Marking a memory sensitive does not erase existing cloud copies. Delete the memory and sync to request its removal from cloud sync.
      </p>
      <label className="flex items-center text-xs">
        <input type="checkbox" checked={allowCloud} disabled={running} onChange={(event) => setAllowCloud(event.target.checked)} />
        {" Allow cloud storage for this account collection"}
      </label>
      <label className="flex items-center text-xs">
        <input type="checkbox" checked={allowSensitive} disabled={running} onChange={(event) => setAllowSensitive(event.target.checked)} />
        {" Also allow cloud storage of sensitive memories"}
      </label>
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON_CLASS} disabled={!allowCloud || running} onClick={() => void start({ kind: "sync", choice: null })}>
          Sync account memories
        </button>
        {running && (
          <button type="button" className={BUTTON_CLASS} onClick={() => controller.current?.abort()}>
            Cancel synchronization
          </button>
        )}
        <button type="button" className={BUTTON_CLASS} disabled={!allowCloud || running} onClick={() => void start({ kind: "review" })}>
          Review previous cloud copy for removal
        </button>
      </div>
      {status && (
        <p role={status.tone === "error" ? "alert" : "status"} className={`text-xs ${status.tone === "error" ? "text-red-600" : "opacity-80"}`}>
          {status.text}
        </p>
      )}

      {review && (
        <div role="group" aria-label="Legacy memory finalization review" className="space-y-2 rounded border border-current/20 p-2">
          <details>
            <summary className="cursor-pointer text-xs">Compare both versions</summary>
            <div className="mt-2 space-y-2">
              <Json label="Previous cloud copy" value={review.previous} />
              <Json label="Synchronized versions, including deletions" value={review.current} />
            </div>
          </details>
          <label className="flex items-center text-xs">
            <input type="checkbox" checked={reviewConfirmed} disabled={running} onChange={(event) => setReviewConfirmed(event.target.checked)} />
            {" I reviewed these versions and confirm removing the previous cloud copy, including any differences."}
          </label>
          <button type="button" className={BUTTON_CLASS} disabled={!reviewConfirmed || running} onClick={() => void start({ kind: "finalize" })}>
            Remove previous cloud copy
          </button>
        </div>
      )}

      {conflicts.map((conflict, index) => {
        const local = localOf(conflict.id);
        const review = conflict.review;
        return (
          <div key={conflict.id} role="group" aria-label={`Memory conflict ${index + 1}`} className="space-y-2 rounded border border-current/20 p-2">
            <p className="text-xs">
              {"Conflicting memory: "}
              {local?.title || conflict.id}
            </p>
            {review ? (
              <>
                <details>
                  <summary className="cursor-pointer text-xs">Compare full memory records</summary>
                  <div className="mt-2 space-y-2">
                    <Json label="Local version" value={comparable(local)} />
                    <Json label={`Cloud version, revision ${review.token.remoteRevision}`} value={review.cloud} />
                  </div>
                </details>
                <p className="text-xs opacity-70">
                  Choosing a version replaces the other version, including scope and privacy settings. Newer changes require another review.
                </p>
                <div className="flex gap-2">
                  <button
                    type="button"
                    className={BUTTON_CLASS}
                    disabled={!allowCloud || running}
                    onClick={() => void start({ kind: "sync", choice: { token: review.token, choice: "local" } })}
                  >
                    Keep local version
                  </button>
                  <button
                    type="button"
                    className={BUTTON_CLASS}
                    disabled={!allowCloud || running}
                    onClick={() => void start({ kind: "sync", choice: { token: review.token, choice: "cloud" } })}
                  >
                    Use cloud version
                  </button>
                </div>
              </>
            ) : (
              <p className="text-xs opacity-70">
                The cloud record is missing or has an inconsistent deletion history. No version was overwritten. Sync again after checking the
                account.
              </p>
            )}
          </div>
        );
      })}
    </div>
  );
}

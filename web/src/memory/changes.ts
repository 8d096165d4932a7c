// Changes of shared memories (not sensitive, no scope) and of the memory
// settings, for Remote Access: it was handed a copy of the shared memories
// and must know when that copy no longer holds. Every such change raises
// the remote-memory counter; listeners also learn which memories changed and
// whether each was shared before the change.
import { isShared, type MemoryEntry, type MemorySettings } from "./types";

export interface SharedMemoryChange {
  id: string;
  // Shared before the change (so a copy may already have been handed out).
  existedBefore: boolean;
  // No longer shared after the change (removed, made sensitive or scoped).
  removed: boolean;
}

export interface MemoryChangeNotice {
  settingsChanged: boolean;
  changes: SharedMemoryChange[];
  counter: number;
}

export type MemoryChangeListener = (notice: MemoryChangeNotice) => void;

let counter = 0;
const listeners = new Set<MemoryChangeListener>();

export function remoteMemoryCounter(): number {
  return counter;
}

export function onSharedMemoryChange(listener: MemoryChangeListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function sharedById(entries: readonly MemoryEntry[]): Map<string, MemoryEntry> {
  const out = new Map<string, MemoryEntry>();
  for (const entry of entries) if (isShared(entry)) out.set(entry.id, entry);
  return out;
}

function sameEntry(a: MemoryEntry, b: MemoryEntry): boolean {
  if (a === b) return true;
  return JSON.stringify(a) === JSON.stringify(b);
}

export function sharedChanges(before: readonly MemoryEntry[], after: readonly MemoryEntry[]): SharedMemoryChange[] {
  if (before === after) return [];
  const old = sharedById(before);
  const now = sharedById(after);
  const changes: SharedMemoryChange[] = [];
  for (const [id, entry] of old) {
    const next = now.get(id);
    if (!next) changes.push({ id, existedBefore: true, removed: true });
    else if (!sameEntry(entry, next)) changes.push({ id, existedBefore: true, removed: false });
  }
  for (const id of now.keys()) if (!old.has(id)) changes.push({ id, existedBefore: false, removed: false });
  return changes;
}

function sameSettings(a: MemorySettings, b: MemorySettings): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

// Called by the store on every state change.
export function noteMemoryState(
  before: { entries: readonly MemoryEntry[]; settings: MemorySettings },
  after: { entries: readonly MemoryEntry[]; settings: MemorySettings },
): void {
  const changes = sharedChanges(before.entries, after.entries);
  const settingsChanged = !sameSettings(before.settings, after.settings);
  if (changes.length === 0 && !settingsChanged) return;
  counter += 1;
  const notice: MemoryChangeNotice = { settingsChanged, changes, counter };
  for (const listener of [...listeners]) {
    try {
      listener(notice);
    } catch {
      // one listener does not stop the others
    }
  }
}

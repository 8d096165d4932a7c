// Versions ("forks") of a conversation's tail. A fork hangs on an anchor, the
// message before the fork point (or FORK_START), and holds the stored tails
// plus one empty slot standing for the live tail. Every function here is pure:
// it answers a new conversation, or the same one when nothing changes.
import { FORK_START, type Conversation, type Forks, type Message } from "./types";

function anchorBefore(messages: readonly Message[], index: number): string {
  return index <= 0 ? FORK_START : messages[index - 1].id;
}

// Index after the anchor in the live messages, or -1 when the anchor is gone.
function cutAfter(messages: readonly Message[], anchor: string): number {
  if (anchor === FORK_START) return 0;
  const at = messages.findIndex((message) => message.id === anchor);
  return at < 0 ? -1 : at + 1;
}

function nonEmpty(forks: Forks): Forks | undefined {
  return Object.keys(forks).length > 0 ? forks : undefined;
}

// Stores the tail that starts at `messageId` as a version and leaves the
// conversation ending before it. Answers the anchor, or null when the
// message is not in the conversation.
export function forkFrom(conversation: Conversation, messageId: string): { conversation: Conversation; anchor: string } | null {
  const index = conversation.messages.findIndex((message) => message.id === messageId);
  if (index < 0) return null;
  const anchor = anchorBefore(conversation.messages, index);
  const tail = conversation.messages.slice(index);
  const forks: Forks = { ...(conversation.forks ?? {}) };
  const existing = forks[anchor];
  let versions: (Message[] | null)[];
  if (existing) {
    versions = [...existing.versions];
    const live = versions.indexOf(null);
    if (live >= 0) versions[live] = tail;
    else versions.push(tail);
  } else {
    versions = [tail];
  }
  versions.push(null);
  forks[anchor] = { versions };
  return {
    anchor,
    conversation: { ...conversation, messages: conversation.messages.slice(0, index), forks },
  };
}

// Makes stored version `index` of the fork at `anchor` the live tail. The
// current tail is stored in the live slot unless it is empty; a fork left
// with fewer than two versions is removed.
export function switchFork(conversation: Conversation, anchor: string, index: number): Conversation {
  const fork = conversation.forks?.[anchor];
  if (!fork) return conversation;
  const chosen = fork.versions[index];
  if (!chosen) return conversation;
  const cut = cutAfter(conversation.messages, anchor);
  if (cut < 0) return conversation;
  const tail = conversation.messages.slice(cut);
  const live = fork.versions.indexOf(null);
  const versions: (Message[] | null)[] = [...fork.versions];
  versions[index] = null;
  if (live >= 0) {
    if (tail.length > 0) versions[live] = tail;
    else versions.splice(live, 1);
  } else if (tail.length > 0) {
    versions.push(tail);
  }
  const forks: Forks = { ...(conversation.forks ?? {}) };
  if (versions.length < 2) delete forks[anchor];
  else forks[anchor] = { versions };
  return {
    ...conversation,
    messages: [...conversation.messages.slice(0, cut), ...chosen],
    forks: nonEmpty(forks),
  };
}

// When the conversation ends at the anchor (its tail was taken away), the
// last stored version comes back.
export function restoreEmptyFork(conversation: Conversation, anchor: string): Conversation {
  const fork = conversation.forks?.[anchor];
  if (!fork) return conversation;
  const cut = cutAfter(conversation.messages, anchor);
  if (cut < 0 || cut !== conversation.messages.length) return conversation;
  for (let index = fork.versions.length - 1; index >= 0; index -= 1) {
    if (fork.versions[index]) return switchFork(conversation, anchor, index);
  }
  return conversation;
}

// The forks after deleting message `messageId` (still in `messages`): a fork
// hanging on it moves its stored versions to the previous anchor's fork,
// before that fork's live slot, or becomes such a fork.
export function forksAfterDeleting(messages: readonly Message[], forks: Forks | undefined, messageId: string): Forks | undefined {
  if (!forks?.[messageId]) return forks;
  const index = messages.findIndex((message) => message.id === messageId);
  const next: Forks = { ...forks };
  const moved = next[messageId].versions.filter((version): version is Message[] => !!version && version.length > 0);
  delete next[messageId];
  if (index >= 0 && moved.length > 0) {
    const previous = anchorBefore(messages, index);
    const target = next[previous];
    if (target) {
      const versions = [...target.versions];
      let live = versions.indexOf(null);
      if (live < 0) {
        versions.push(null);
        live = versions.length - 1;
      }
      versions.splice(live, 0, ...moved);
      next[previous] = { versions };
    } else {
      next[previous] = { versions: [...moved, null] };
    }
  }
  return nonEmpty(next);
}

export interface ForkSwitcher {
  anchor: string;
  /** The message the switcher sits at. */
  messageId: string;
  /** 1-based position of the live version. */
  index: number;
  total: number;
}

function isVisible(message: Message): boolean {
  if (message.hidden) return false;
  return message.role !== "system" || !!message.notice;
}

function firstUserText(version: readonly Message[]): string | null {
  const first = version[0];
  return first && first.role === "user" ? first.content : null;
}

// Where each version switcher shows and what it reads ("index of total").
export function forkSwitchers(conversation: Conversation): ForkSwitcher[] {
  const out: ForkSwitcher[] = [];
  for (const [anchor, fork] of Object.entries(conversation.forks ?? {})) {
    if (fork.versions.length < 2) continue;
    const cut = cutAfter(conversation.messages, anchor);
    if (cut < 0) continue;
    const tail = conversation.messages.slice(cut);
    const versions = fork.versions.map((version) => version ?? tail);
    const text = firstUserText(versions[0]);
    const sameStart = text !== null && versions.every((version) => firstUserText(version) === text);
    const at = sameStart ? tail.find((message) => message.role === "assistant") : tail.find(isVisible);
    if (!at) continue;
    const live = fork.versions.indexOf(null);
    out.push({ anchor, messageId: at.id, index: live + 1, total: fork.versions.length });
  }
  return out;
}

export function forkSwitcherLabel(switcher: Pick<ForkSwitcher, "index" | "total">): string {
  return `${switcher.index} of ${switcher.total}`;
}

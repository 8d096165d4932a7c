// Context decay: what an agent run sends again on every step is shortened.
// Old tool results are cut to head and tail, superseded plan updates pruned,
// old looks at the screen reduced to their first line, old images replaced
// by notes and the list trimmed to the budget. The full exchange stays in
// the chat; only what is sent changes.
import type { ChatMessage } from "../clients";
import { replaceOlderImages, trimToBudget, type ImageNoteOptions } from "../context";
import { newestStepStart, resultBody, toolExchange } from "./tool_messages";
import { callKey, isReadOnlyTool } from "./tool_keys";

export const DECAY_LIMITS = {
  resultChars: 4000,
  headShare: 0.66,
  keptImageMessages: 2,
  keptScreenLooks: 2,
} as const;

export const SUPERSEDED_PLAN_TEXT = "[superseded plan update]";
export const OLDER_LOOK_TEXT = "[older look at the screen left out]";
const MARKER_START = "…[truncated ";
// The longest marker a shortened result can carry ("…[truncated " + digits + " chars]…").
const MARKER_ROOM = 40;

export function truncationMarker(removed: number): string {
  return `${MARKER_START}${removed} chars]…`;
}

/** Head and tail of a text around the truncation marker, `limit` characters kept. */
export function cutHeadTail(text: string, limit: number, headShare: number = DECAY_LIMITS.headShare): string {
  if (text.length <= limit) return text;
  const head = Math.round(limit * headShare);
  const tail = limit - head;
  return text.slice(0, head) + truncationMarker(text.length - limit) + (tail > 0 ? text.slice(text.length - tail) : "");
}

function alreadyShortened(text: string): boolean {
  return text.includes(MARKER_START) && text.length <= DECAY_LIMITS.resultChars + MARKER_ROOM;
}

export interface ShortenReport {
  messages: ChatMessage[];
  trimmedResults: number;
  /** Keys of read calls whose result is sent shortened. */
  trimmedReadKeys: string[];
  savedChars: number;
}

/**
 * Cuts results of earlier steps that are longer than 4000 characters, once.
 * `newestStep` is the index where the newest step begins (its results stay
 * whole); by default it is read from the messages.
 */
export function shortenAgedResults(messages: readonly ChatMessage[], newestStep: number = newestStepStart(messages)): ShortenReport {
  const out = [...messages];
  const keys = new Set<string>();
  let trimmedResults = 0;
  let savedChars = 0;
  for (const result of toolExchange(messages).results) {
    if (result.messageIndex >= newestStep) continue;
    const message = out[result.messageIndex];
    const body = resultBody(message);
    const readKey = result.call && isReadOnlyTool(result.call.name) ? callKey(result.call.name, result.call.args) : undefined;
    if (alreadyShortened(body.text)) {
      if (readKey) keys.add(readKey);
      continue;
    }
    if (body.text.length <= DECAY_LIMITS.resultChars) continue;
    const cut = cutHeadTail(body.text, DECAY_LIMITS.resultChars);
    out[result.messageIndex] = { ...message, content: body.rebuild(cut) };
    trimmedResults += 1;
    savedChars += body.text.length - cut.length;
    if (readKey) keys.add(readKey);
  }
  return { messages: out, trimmedResults, trimmedReadKeys: [...keys], savedChars };
}

export interface PlanPruneReport {
  messages: ChatMessage[];
  prunedPlanMessages: number;
  savedChars: number;
}

/**
 * Keeps only the last `todo_write` whole. An earlier one that was alone in
 * its step goes with its result; one in a batch keeps its call and its result
 * reads "[superseded plan update]".
 */
export function pruneSupersededPlans(messages: readonly ChatMessage[]): PlanPruneReport {
  const { calls, results } = toolExchange(messages);
  const plans = calls.filter((call) => call.name === "todo_write");
  if (plans.length < 2) return { messages: [...messages], prunedPlanMessages: 0, savedChars: 0 };
  const out: (ChatMessage | null)[] = [...messages];
  let pruned = 0;
  let savedChars = 0;
  for (const plan of plans.slice(0, -1)) {
    const planResults = results.filter((result) => result.call === plan);
    const callMessage = out[plan.messageIndex];
    if (!callMessage) continue;
    if (plan.batchSize === 1) {
      savedChars += callMessage.content.length;
      out[plan.messageIndex] = null;
      for (const result of planResults) {
        savedChars += out[result.messageIndex]?.content.length ?? 0;
        out[result.messageIndex] = null;
      }
      pruned += 1;
      continue;
    }
    let changed = false;
    for (const result of planResults) {
      const message = out[result.messageIndex];
      if (!message) continue;
      const body = resultBody(message);
      if (body.text === SUPERSEDED_PLAN_TEXT) continue;
      savedChars += body.text.length - SUPERSEDED_PLAN_TEXT.length;
      out[result.messageIndex] = { ...message, content: body.rebuild(SUPERSEDED_PLAN_TEXT) };
      changed = true;
    }
    if (changed) pruned += 1;
  }
  return {
    messages: out.filter((message): message is ChatMessage => message !== null),
    prunedPlanMessages: pruned,
    savedChars: Math.max(0, savedChars),
  };
}

/** Every `computer_use` result but the last two keeps only its first line (one-line results stay whole). */
export function pruneOldScreenLooks(messages: readonly ChatMessage[]): { messages: ChatMessage[]; prunedLooks: number; savedChars: number } {
  const looks = toolExchange(messages).results.filter((result) => result.call?.name === "computer_use");
  const out = [...messages];
  let prunedLooks = 0;
  let savedChars = 0;
  for (const look of looks.slice(0, Math.max(0, looks.length - DECAY_LIMITS.keptScreenLooks))) {
    const message = out[look.messageIndex];
    const body = resultBody(message);
    // A result that already says so, or has nothing beyond its first line, stays as it is.
    if (body.text.includes(OLDER_LOOK_TEXT) || !body.text.includes("\n")) continue;
    const firstLine = body.text.split("\n", 1)[0];
    const shortened = `${firstLine}\n${OLDER_LOOK_TEXT}`;
    const next: ChatMessage = { ...message, content: body.rebuild(shortened) };
    if (next.images) delete next.images;
    savedChars += Math.max(0, body.text.length - shortened.length);
    out[look.messageIndex] = next;
    prunedLooks += 1;
  }
  return { messages: out, prunedLooks, savedChars };
}

// ---- the whole decay step -------------------------------------------------

export interface DecayOptions {
  /** The send budget: the list is trimmed to it with hysteresis. */
  budget?: number;
  /** Messages whose images were the agent's own look at a generated image. */
  isGeneratedLook?: ImageNoteOptions["isGeneratedLook"];
  /** Index of the newest step's first message, when the caller knows it. */
  newestStep?: number;
}

export interface DecayReport {
  messages: ChatMessage[];
  trimmedResults: number;
  trimmedReadKeys: string[];
  prunedPlanMessages: number;
  prunedScreenLooks: number;
  agedImages: number;
  /** Characters of image data no longer sent. */
  imageChars: number;
  savedChars: number;
}

function ageImages(messages: ChatMessage[], options: DecayOptions): { messages: ChatMessage[]; agedImages: number; imageChars: number } {
  const aged = replaceOlderImages(messages, {
    keepLast: DECAY_LIMITS.keptImageMessages,
    isGeneratedLook: options.isGeneratedLook,
  });
  let agedImages = 0;
  let imageChars = 0;
  aged.forEach((message, index) => {
    const before = messages[index].images;
    if (before?.length && !message.images?.length) {
      agedImages += before.length;
      imageChars += before.reduce((sum, image) => sum + image.data.length, 0);
    }
  });
  return { messages: aged, agedImages, imageChars };
}

/** One decay pass over an agent run's history (the setting `contextDecay` on). */
export function decayContext(messages: readonly ChatMessage[], options: DecayOptions = {}): DecayReport {
  const images = ageImages([...messages], options);
  const shortened = shortenAgedResults(images.messages, options.newestStep ?? newestStepStart(images.messages));
  const plans = pruneSupersededPlans(shortened.messages);
  const looks = pruneOldScreenLooks(plans.messages);
  const list = options.budget && options.budget > 0 ? trimToBudget(looks.messages, options.budget) : looks.messages;
  return {
    messages: list,
    trimmedResults: shortened.trimmedResults,
    trimmedReadKeys: shortened.trimmedReadKeys,
    prunedPlanMessages: plans.prunedPlanMessages,
    prunedScreenLooks: looks.prunedLooks,
    agedImages: images.agedImages,
    imageChars: images.imageChars,
    savedChars: shortened.savedChars + plans.savedChars + looks.savedChars,
  };
}

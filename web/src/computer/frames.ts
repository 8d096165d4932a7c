// The screenshots the page keeps: the frame cache (the 2 newest pictures, for
// the chat model) and the shots shown to the user under each tool call.
import { create } from "zustand";

export interface CachedFrame {
  data: string;
  mime: string;
}

export const FRAME_CACHE_SIZE = 2;
const frames = new Map<number, CachedFrame>();

export function cacheFrame(frameId: number, frame: CachedFrame): void {
  frames.delete(frameId);
  frames.set(frameId, frame);
  while (frames.size > FRAME_CACHE_SIZE) frames.delete(frames.keys().next().value as number);
}

/** Takes a frame out of the cache: a frame is shown once. */
export function takeFrame(frameId: number): CachedFrame | null {
  const frame = frames.get(frameId) ?? null;
  frames.delete(frameId);
  return frame;
}

export function clearFrameCache(): void {
  frames.clear();
}

export interface Shot {
  callId: string;
  frameId: number | null;
  /** An object address of the picture, none for a withheld shot. */
  src: string | null;
  size: number;
  caption: string;
}

export const MAX_SHOTS = 24;
export const MAX_SHOT_BYTES = 12 * 1024 * 1024;
export const WITHHELD_CAPTION = "Not shown: a password field had the focus.";
export const SCREEN_CAPTION = "Screen";

/** The decoded length of a base64 text: three quarters, less one per final "=" (at most two). */
export function base64Size(text: string): number {
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((text.length * 3) / 4) - padding);
}

interface ShotsState {
  shots: Shot[];
}

export const useShotsStore = create<ShotsState>(() => ({ shots: [] }));

type AddressMaker = { make(data: string, mime: string): string; release(src: string): void };

function decode(data: string, mime: string): Blob {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

let addresses: AddressMaker = {
  make(data, mime) {
    if (typeof URL.createObjectURL === "function") return URL.createObjectURL(decode(data, mime));
    return `data:${mime};base64,${data}`;
  },
  release(src) {
    if (src.startsWith("blob:") && typeof URL.revokeObjectURL === "function") URL.revokeObjectURL(src);
  },
};

/** Tests count the addresses made and released. */
export function setShotAddressMaker(maker: AddressMaker): void {
  addresses = maker;
}

function keep(shots: Shot[]): Shot[] {
  let total = shots.reduce((sum, shot) => sum + shot.size, 0);
  const kept = [...shots];
  while (kept.length > MAX_SHOTS || total > MAX_SHOT_BYTES) {
    const dropped = kept.shift()!;
    total -= dropped.size;
    if (dropped.src) addresses.release(dropped.src);
  }
  return kept;
}

/** Adds a screenshot under a tool call; an empty picture or one above the whole budget is not added. */
export function addShot(callId: string, frameId: number, data: string, mime: string, caption = SCREEN_CAPTION): void {
  const size = base64Size(data);
  if (size <= 0 || size > MAX_SHOT_BYTES) return;
  const src = addresses.make(data, mime);
  useShotsStore.setState((state) => ({ shots: keep([...state.shots, { callId, frameId, src, size, caption }]) }));
}

/** The withheld entry, once: not when the call's last entry already says so. */
export function addWithheldShot(callId: string): void {
  const own = useShotsStore.getState().shots.filter((shot) => shot.callId === callId);
  if (own.at(-1)?.caption === WITHHELD_CAPTION) return;
  useShotsStore.setState((state) => ({ shots: keep([...state.shots, { callId, frameId: null, src: null, size: 0, caption: WITHHELD_CAPTION }]) }));
}

/** Gives the shot of a frame a caption (the screen operator's step captions). */
export function captionShot(frameId: number, caption: string): void {
  useShotsStore.setState((state) => ({ shots: state.shots.map((shot) => (shot.frameId === frameId ? { ...shot, caption } : shot)) }));
}

export function shotsOfCall(shots: readonly Shot[], callId: string): Shot[] {
  return shots.filter((shot) => shot.callId === callId);
}

export function resetFramesForTests(): void {
  frames.clear();
  for (const shot of useShotsStore.getState().shots) if (shot.src) addresses.release(shot.src);
  useShotsStore.setState({ shots: [] });
}

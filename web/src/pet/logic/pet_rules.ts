// The pet's rules that do not need a canvas: needs and their ageing, rubbing,
// taps and pokes, petting thresholds, the earning gate and when to save.
export const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export interface Needs {
  hunger: number; // 0 to 1.2
  fun: number; // 0 to 1
}

export const START_NEEDS: Needs = { hunger: 0.25, fun: 0.8 };
export const PET_KEY = "velto_pet";

// One frame of ageing: hunger grows by dt/100, fun falls by dt/85, both at
// 0.3 of that speed while asleep.
export function ageNeeds(needs: Needs, dt: number, asleep: boolean): Needs {
  const speed = asleep ? 0.3 : 1;
  return { hunger: clamp(needs.hunger + (dt / 100) * speed, 0, 1.2), fun: clamp(needs.fun - (dt / 85) * speed, 0, 1) };
}

// The absence since a stored time stamp, caught up at a third of the speed.
export function catchUpNeeds(saved: Needs, savedAt: number, now: number): Needs {
  const seconds = Math.max(0, (now - savedAt) / 1000);
  return { hunger: clamp(saved.hunger + (0.3 * seconds) / 100, 0, 1), fun: clamp(saved.fun - (0.3 * seconds) / 85, 0.05, 1) };
}

// "velto_pet" as stored; anything broken starts fresh.
export function loadNeeds(text: string | null, now: number): Needs {
  if (!text) return { ...START_NEEDS };
  try {
    const raw = JSON.parse(text);
    const ok = (value: unknown) => typeof value === "number" && Number.isFinite(value);
    if (!raw || !ok(raw.hunger) || !ok(raw.fun)) return { ...START_NEEDS };
    return catchUpNeeds({ hunger: raw.hunger, fun: raw.fun }, ok(raw.ts) ? raw.ts : now, now);
  } catch {
    return { ...START_NEEDS };
  }
}

export interface RubTracker {
  lastDx: number;
  lastDy: number;
}

// The rub added by one pointer step over the face: the distance over BR/4,
// weighted 1 pressed and 0.55 hovering, 1.8 times more when it reverses.
export function rubStep(tracker: RubTracker, dx: number, dy: number, bodyRadius: number, pressed: boolean): number {
  const distance = Math.hypot(dx, dy);
  if (distance === 0) return 0;
  const previous = Math.hypot(tracker.lastDx, tracker.lastDy);
  const cosine = previous > 0 ? (dx * tracker.lastDx + dy * tracker.lastDy) / (distance * previous) : 1;
  const reverses = cosine < -0.2 && distance > 3;
  tracker.lastDx = dx;
  tracker.lastDy = dy;
  return (distance / (bodyRadius / 4)) * (pressed ? 1 : 0.55) * (reverses ? 1.8 : 1);
}

export function rubDecay(rub: number, dt: number): number {
  return Math.max(0, rub - (rub > 6 ? 1.2 : 0.9) * dt);
}

export type PettingReaction = "tooMuch" | "snap" | "love" | "light" | null;

export function pettingReaction(rub: number, temper: number, sinceLastPetting: number, sinceSnap: number): PettingReaction {
  if (rub <= 1.4 || sinceLastPetting < 1.8) return null;
  if (rub > 9) return "tooMuch";
  if (temper > 0.75 && rub > 3.2 && sinceSnap >= 6) return "snap";
  if (rub > 4) return "love";
  return "light";
}

export const DOUBLE_TAP_S = 0.38;

export interface Release {
  heldFor: number; // seconds since the press
  moved: number; // largest distance from the press point
  travelled: number; // path length
}

// A release of a held pet that is short and still enough is a tap.
export function isTap(release: Release, bodyRadius: number): boolean {
  return release.heldFor < 0.32 && release.moved < 0.12 * bodyRadius && release.travelled < 0.3 * bodyRadius;
}

// A tap within 0.38 s of the previous one starts a trick; otherwise it pokes.
export function classifyTap(now: number, lastTapAt: number | null): "trick" | "poke" {
  return lastTapAt !== null && now - lastTapAt < DOUBLE_TAP_S ? "trick" : "poke";
}

export interface PokeState {
  count: number;
  lastAt: number;
}

export interface PokeReaction {
  count: number;
  emotion: "surprised" | "annoyed" | "angry" | "menace";
  holdFor: number;
  lines: "poke1" | "poke2" | "poke3";
  temperUp: number;
  hunts: boolean;
}

// Pokes escalate: the count restarts after 3.5 s without one.
export function poke(state: PokeState, now: number): PokeReaction {
  state.count = now - state.lastAt > 3.5 ? 1 : state.count + 1;
  state.lastAt = now;
  const count = state.count;
  if (count === 1) return { count, emotion: "surprised", holdFor: 1.1, lines: "poke1", temperUp: 0.06, hunts: false };
  if (count <= 3) return { count, emotion: "annoyed", holdFor: 1.8, lines: "poke2", temperUp: 0.06, hunts: false };
  return { count, emotion: count > 5 ? "menace" : "angry", holdFor: 2.6, lines: "poke3", temperUp: 0.18, hunts: count > 5 };
}

export type EarnKind = "love" | "misc" | "trick" | "leak" | "revive" | "feed";

export interface EarnGate {
  lastTrustedPress: number | null; // seconds
  lastByKind: Map<string, number>;
}

// The kind that the 15-second rule counts: light pets and love are one.
const gateKind = (kind: EarnKind, amount: number) => (kind === "love" || (kind === "misc" && amount <= 1) ? "petting" : kind);

export function earnAction(source: "pet" | "love" | "trick" | "leak" | "revive" | "feed", amount: number): EarnKind {
  if (source === "pet" || source === "love") return amount >= 4 ? "love" : "misc";
  return source;
}

// Whether an earning may be asked for now; when it may, the gate records it.
export function mayEarn(gate: EarnGate, kind: EarnKind, amount: number, now: number, away: boolean): boolean {
  if (away) return false;
  if (gate.lastTrustedPress === null || now - gate.lastTrustedPress > 120) return false;
  const key = gateKind(kind, amount);
  const last = gate.lastByKind.get(key);
  if (last !== undefined && now - last < 15) return false;
  gate.lastByKind.set(key, now);
  return true;
}

export interface SavedView {
  eq: string;
  hunger: number;
  fun: number;
  at: number; // milliseconds
}

// Only a change is saved: the worn items, a move of 0.1 in a need, or ten minutes.
export function shouldSave(last: SavedView | null, eq: string, needs: Needs, now: number): boolean {
  if (!last) return true;
  const moved = (a: number, b: number) => Math.abs(a - b) >= 0.1 - 1e-9; // 0.6 − 0.5 is 0.0999… in floating point
  return last.eq !== eq || moved(needs.hunger, last.hunger) || moved(needs.fun, last.fun) || now - last.at >= 600_000;
}

// Pointer hit radius: BR × scale × pad × 0.92, × 1.15 for touch and pen.
export const PAD = { press: 1.25, rub: 1.05, hand: 1.1 } as const;
export function hitRadius(bodyRadius: number, scale: number, pad: number, touch: boolean): number {
  return bodyRadius * scale * pad * 0.92 * (touch ? 1.15 : 1);
}

export interface Layout {
  dpr: number;
  br: number;
  r: number;
  p: number;
}

export function layoutFor(width: number, height: number, deviceRatio: number, mini: boolean): Layout {
  const br = mini ? 44 : clamp(0.25 * Math.min(width, height), 60, 190);
  return { dpr: Math.min(2, deviceRatio || 1), br, r: 0.215 * br, p: mini ? 1 : Math.max(2, Math.round(br / 48)) };
}

// Frame-rate-independent easing towards a target.
export function easeFactor(dt: number): number {
  return 1 - Math.pow(0.0005, dt);
}

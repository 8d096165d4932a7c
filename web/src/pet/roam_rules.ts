// When the roaming sprite may break out, and how it moves.
export interface BreakOutConditions {
  companionInChat: boolean;
  atHome: boolean;
  reducedMotion: boolean;
  visible: boolean;
  dialogOpen: boolean;
  roamingEnabled: boolean;
  windowWidth: number;
}

export function mayBreakOut(c: BreakOutConditions): boolean {
  return !c.companionInChat && c.atHome && !c.reducedMotion && c.visible && !c.dialogOpen && c.roamingEnabled && c.windowWidth >= 360;
}

// The wait before the next try: 30–60 s, or 180–480 s after a refusal;
// `roam=now` shortens the very first wait to 2.5 s.
export function nextTryMs(refused: boolean, first: boolean, roamNow: boolean, random: () => number): number {
  if (first && roamNow) return 2500;
  return refused ? 180_000 + random() * 300_000 : 30_000 + random() * 30_000;
}

export const SPRITE_SIZE = 88;
export const OUT_SPEED = 130;
export const OUT_FACTOR = 1.6;
export const HOME_SPEED = 1400;
export const HOME_FACTOR = 5.5;

// One step towards a target: an approach factor capped by a top speed.
export function approach(x: number, y: number, tx: number, ty: number, factor: number, top: number, dt: number): { x: number; y: number; vx: number; vy: number } {
  let vx = (tx - x) * factor;
  let vy = (ty - y) * factor;
  const speed = Math.hypot(vx, vy);
  if (speed > top) {
    vx *= top / speed;
    vy *= top / speed;
  }
  return { x: x + vx * dt, y: y + vy * dt, vx, vy };
}

// The home point: the element marked `data-pet-home`, else 60 px from the
// right and 40 from the top.
export function homePoint(): { x: number; y: number } {
  const home = document.querySelector("[data-pet-home]");
  if (home) {
    const box = home.getBoundingClientRect();
    if (box.width || box.height) return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }
  return { x: window.innerWidth - 60, y: 40 };
}

// Velto, the pixel pet: a full-window canvas with moods, needs, tricks,
// snacks, sounds and a speech bubble. `?mini=1` is the roaming copy the App
// moves around, `?logo=1` a still capture, `?holiday=<theme>` fixes the theme.
import {
  PAD, PET_KEY, catchUpNeeds, clamp, classifyTap, earnAction, easeFactor, hitRadius, isTap, layoutFor, loadNeeds, mayEarn,
  poke, pettingReaction, rubDecay, rubStep, shouldSave, type EarnGate, type Needs, type SavedView,
} from "../src/pet/logic/pet_rules";
import { THEMES, activeTheme, areaChangedEnough, nextCycledTheme, particleCount, themeById, type Theme } from "../src/pet/logic/themes";
import { PALETTE, STORE_KEY, dailyCap, mergeCatalogue, parseStore, toggleWorn, wears, type Item, type Slot, type StoreState } from "../src/pet/logic/wardrobe";
import { CloudLink, viewBalance, type PetView } from "./cloud_link";
import { SNACK_ROWS, drawFace, drawRows, emblem, rgbText } from "./draw";
import { miniPictureKey } from "../src/pet/logic/mini_picture";
import { glowAndEmblem } from "./mini_frame";
import { EMOTIONS, isEmotion, type EmotionName, type Face } from "./emotions";
import { LINES, type LineGroup } from "./lines";
import { Sounds } from "./sound";
import { openSheet, closeSheet, sheetOpen, renderSheet, pulseBalance } from "./sheet";
import "./pet.css";

const query = new URLSearchParams(location.search);
const MINI = query.get("mini") === "1";
const LOGO = query.get("logo") === "1";
const FULL = !MINI && !LOGO;
const FIXED_THEME = themeById(query.get("holiday")) ? query.get("holiday") : null;
const IN_FRAME = window.parent !== window;
const reducedMotion = () => matchMedia("(prefers-reduced-motion: reduce)").matches;
const random = (low: number, high: number) => low + Math.random() * (high - low);
const pick = <T,>(list: readonly T[]): T => list[Math.floor(Math.random() * list.length)];
const podGlobals = window as unknown as { __podEmo?: string; __podBlink?: boolean; __podNoAcc?: boolean };

document.documentElement.classList.toggle("mini", MINI);
document.documentElement.classList.toggle("logo", LOGO);
const canvas = document.getElementById("stage") as HTMLCanvasElement;
const ctx = canvas.getContext("2d")!;
const bubble = document.getElementById("bubble") as HTMLDivElement;
const status = document.getElementById("status") as HTMLDivElement;
const awayPanel = document.getElementById("away") as HTMLDivElement;

// ---- layout ----
let W = 0, H = 0, BR = 60, R = 13, P = 2, homeX = 0, homeY = 0, lastArea = 0;
function relayout(): void {
  W = window.innerWidth;
  H = window.innerHeight;
  const layout = layoutFor(W, H, window.devicePixelRatio, MINI);
  BR = layout.br;
  R = layout.r;
  P = layout.p;
  canvas.width = Math.ceil(W / P);
  canvas.height = Math.ceil(H / P);
  canvas.style.width = `${W}px`;
  canvas.style.height = `${H}px`;
  ctx.imageSmoothingEnabled = false;
  lastMiniPicture = null; // a resized canvas starts blank
  const insets = getComputedStyle(document.documentElement);
  const top = parseFloat(insets.getPropertyValue("--sat")) || 0;
  const bottom = parseFloat(insets.getPropertyValue("--sab")) || 0;
  homeX = W / 2;
  homeY = top + (H - top - bottom) / 2;
  if (areaChangedEnough(lastArea, W * H)) {
    lastArea = W * H;
    rebuildField();
  }
}

// ---- state ----
type Mode = "boot" | "free" | "held" | "dragged" | "drowsy" | "asleep" | "dead";
const pet = { x: 0, y: 0, vx: 0, vy: 0, tx: 0, ty: 0, mode: "boot" as Mode, squash: 0, squashV: 0, scale: 1, lookX: 0, lookY: 0, bob: 0, rot: 0 };
let temper = 0.2, targetTemper = 0.2, personality: "auto" | "buddy" | "menace" = "auto", nextTemperAt = random(22, 45);
let needs: Needs = FULL ? loadNeeds(localStorage.getItem(PET_KEY), Date.now()) : { hunger: 0.25, fun: 0.8 };
let emotion: EmotionName = "boot", emotionUntil = 0;
const shownFace: Face = { ...EMOTIONS.boot.face };
const shownColour = [...EMOTIONS.boot.rgb];
let t = 0, lastFrame = performance.now(), lastInteraction = 0, lastLineAt = -100, lastEventAt = 0;
let blink = 0, nextBlinkAt = random(2.2, 6), blinkUntil = 0, winking = false;
let rub = 0, lastPettingAt = -100, lastSnapAt = -100, hunting = 0, huntCackleAt = -100;
// A hunt starts with the pointer on the pet (a poke, a rub): it cackles only
// once it has caught a pointer that got away, so the menace face gets its turn.
let preyGotAway = false;
function startHunt(seconds: number): void {
  hunting = t + seconds;
  preyGotAway = false;
}
let trick: { kind: "jump" | "spin" | "roll" | "dance"; start: number; length: number; baseY: number } | null = null;
let dead: { until: number; presses: number; ghostAt: number } | null = null;
const pokes = { count: 0, lastAt: -100 };
let lastTapAt: number | null = null;
const bounces: number[] = [];
let nextHungryAt = 0, nextLonelyAt = 0, nextTrickAt = random(15, 25), nextDeadAt = random(60, 100), nextChatterIn = random(7, 13);
let nextMicroAt = random(5, 9), nextWanderAt = 3, nextZAt = 0, nextWhineAt = random(14, 22), nextWizardAt = random(10, 20), nextPatchAt = random(50, 90);
let hiddenAt: number | null = null, away = false; // hiddenAt: milliseconds
const snacks: { x: number; y: number; vy: number; kind: string; born: number; landed: boolean }[] = [];
const leaks: { x: number; y: number; born: number }[] = [];
const particles: { x: number; y: number; vx: number; vy: number; life: number; max: number; kind: string; colour: string; text?: string }[] = [];
const trail: { x: number; y: number; age: number }[] = [];
let hostPos: { x: number; y: number; vx: number; vy: number } | null = null;

// Wardrobe and theme.
let store: StoreState = parseStore(localStorage.getItem(STORE_KEY));
let items: Item[] = mergeCatalogue(null);
let cycledTheme: string | null = null;
let theme: Theme | null = null;
let earnedToday = 0;
function itemById(id: string | undefined): Item | undefined {
  return id ? items.find((entry) => entry.id === id) : undefined;
}
const worn = (behaviour: string) => !podGlobals.__podNoAcc && wears(items, store.eq, behaviour);
function sceneThemes(): Theme[] {
  return items.filter((entry) => entry.slot === "scene" && entry.art).map((entry) => ({
    id: entry.id, name: entry.name, scene: true, bg: entry.art!.g0 ?? "#05050a", g0: entry.art!.g0 ?? "#0a0a14", g1: "#020204",
    g0a: entry.art!.g0a ?? 0.5, glow: entry.art!.glow ?? "#ffffff", dot: entry.art!.dot ?? "#222",
    fx: (entry.art!.fx ?? []).filter((fx) => typeof fx?.k === "string").map((fx) => ({ k: fx.k as never, n: Number(fx.n) || 10, tint: fx.tint })),
    greet: entry.art!.greet ?? "New scene, who dis?", lines: entry.lines,
  }));
}
function applyTheme(): void {
  const scene = itemById(store.eq.scene);
  const sceneTheme = scene ? themeById(scene.behaves === scene.id && scene.art ? null : scene.behaves) ?? sceneThemes().find((s) => s.id === scene.id) ?? null : null;
  theme = activeTheme(new Date(), cycledTheme ?? FIXED_THEME, sceneTheme);
  document.body.style.background = MINI || LOGO ? "transparent" : theme?.bg ?? "#0b0b0f";
  rebuildField();
}
function saveStore(): void {
  if (FULL) localStorage.setItem(STORE_KEY, JSON.stringify(store));
}

// ---- saying things ----
const sounds = new Sounds();
let voice = true;
let typing: number | undefined, hideAt = 0;
// The last lines begun, newest last: one the next line cuts short still counts.
const recentLines: string[] = [];
function say(text: string): void {
  lastLineAt = t;
  if (!FULL) return;
  recentLines.push(text);
  if (recentLines.length > 20) recentLines.shift();
  window.clearInterval(typing);
  bubble.textContent = "";
  bubble.hidden = false;
  let shown = 0;
  typing = window.setInterval(() => {
    shown += 1;
    bubble.textContent = text.slice(0, shown);
    if (shown >= text.length) window.clearInterval(typing);
  }, 22);
  hideAt = t + (2000 + 55 * text.length) / 1000;
  if (voice && "speechSynthesis" in window) {
    try {
      const utterance = new SpeechSynthesisUtterance(text.replace(/\.\.\./g, "."));
      utterance.pitch = clamp(1.5 - 1.1 * temper, 0.3, 1.6);
      utterance.rate = temper > 0.7 ? 0.85 : 1.05;
      utterance.volume = 0.9;
      speechSynthesis.cancel();
      speechSynthesis.speak(utterance);
    } catch {
      // No voices here: the bubble is enough.
    }
  }
}
const sayGroup = (group: LineGroup) => say(pick(LINES[group]));
function feel(name: EmotionName, seconds: number): void {
  emotion = name;
  emotionUntil = t + seconds;
}

// ---- particles ----
function burst(kind: string, count: number, colour: string, x = pet.x, y = pet.y - BR * 0.6, text?: string): void {
  for (let i = 0; i < count; i++) {
    particles.push({ x, y, vx: random(-80, 80), vy: random(-160, -40), life: 0, max: random(0.8, 1.6), kind, colour, text });
  }
}
let field: { x: number; y: number; s: number; kind: string; tint?: string }[] = [];
let nextFireworkAt = 0;
function rebuildField(): void {
  field = [];
  if (!theme || MINI) return;
  const reduced = reducedMotion();
  for (const fx of theme.fx) {
    if (fx.k === "fireworks" || fx.k === "flicker" || fx.k === "glitch") continue;
    const count = ["planet", "moon", "rainbow", "grass", "ground", "bunting", "lights"].includes(fx.k) ? 1 : particleCount(fx.n, W, H, reduced);
    for (let i = 0; i < count; i++) field.push({ x: Math.random() * W, y: Math.random() * H, s: random(0.5, 1.5), kind: fx.k, tint: fx.tint });
  }
}

// ---- earning ----
const cloud = new CloudLink({ askForToken: () => postToHost({ type: "velto-pet-ready" }) });
const gate: EarnGate = { lastTrustedPress: null, lastByKind: new Map() };
let signInNoteAt = -1000, capNoteAt = -1000;
// The earning rules count real seconds: `t` advances at most 50 ms a frame and
// stops while the page is hidden, so it falls behind on a slow or busy machine.
const wallSeconds = () => performance.now() / 1000;
function earn(source: "pet" | "love" | "trick" | "leak" | "revive" | "feed", amount: number, silent = false): void {
  if (!FULL) return;
  const kind = earnAction(source, amount);
  const now = wallSeconds();
  if (!mayEarn(gate, kind, amount, now, away)) return;
  if (!cloud.linked) {
    if (!silent && now - signInNoteAt >= 180) {
      signInNoteAt = now;
      say("Sign in to Velto AI to earn Velta-Cores.");
    }
    return;
  }
  void cloud.earn(kind).then((view) => {
    if (!view) return;
    applyView(view, false);
    if ((view.granted ?? 0) > 0) {
      if (!silent) burst("text", 1, "#4af0e0", pet.x, pet.y - BR * 1.2, `+${view.granted} CC`);
      sounds.play("coin");
      pulseBalance();
    }
    const answeredAt = wallSeconds();
    if (view.why === "cap" && !silent && answeredAt - capNoteAt >= 180) {
      capNoteAt = answeredAt;
      say("That's today's Velta-Core limit. Come back tomorrow!");
    }
  });
}
function applyView(view: PetView, withNeeds: boolean): void {
  if (view.eq && typeof view.eq === "object") store.eq = { ...(view.eq as Partial<Record<Slot, string>>) };
  const balance = viewBalance(view);
  if (balance !== null) store.cores = balance;
  if (typeof view.earnedToday === "number") earnedToday = view.earnedToday;
  if (withNeeds && typeof view.hunger === "number" && typeof view.fun === "number") {
    needs = typeof view.ts === "number" ? catchUpNeeds({ hunger: view.hunger, fun: view.fun }, view.ts, Date.now()) : { hunger: view.hunger, fun: view.fun };
  }
  saveStore();
  renderStore();
}
async function synchronise(): Promise<void> {
  const entries = await cloud.catalogue();
  if (entries) items = mergeCatalogue(entries);
  const view = await cloud.load();
  if (!view) return;
  applyView(view, true);
  applyTheme();
  lastSaved = { eq: JSON.stringify(store.eq), hunger: needs.hunger, fun: needs.fun, at: Date.now() };
  if (cloud.markSynced()) say("Linked to your Velto AI account. Same me, everywhere.");
}
let lastSaved: SavedView | null = null;
let saveTimer: number | undefined;
function pushSave(force = false): void {
  if (!FULL || !cloud.linked || !cloud.hasSynced) return;
  const eq = JSON.stringify(store.eq);
  if (!force && !shouldSave(lastSaved, eq, needs, Date.now())) return;
  lastSaved = { eq, hunger: needs.hunger, fun: needs.fun, at: Date.now() };
  void cloud.save(store.eq as Record<string, string>, needs.hunger, needs.fun);
}

// ---- host messages ----
function postToHost(message: Record<string, unknown>): void {
  // Only the App's own window, never "*": "/" keeps it to this origin.
  if (IN_FRAME) window.parent.postMessage(message, "/");
}
let catalogueAsked = false;
window.addEventListener("message", (event) => {
  if (event.source !== window.parent || event.origin !== location.origin) return;
  const data = event.data as Record<string, unknown> | null;
  if (!data || typeof data !== "object") return;
  if (data.type === "velto-pos" && MINI) {
    hostPos = { x: Number(data.x) || 0, y: Number(data.y) || 0, vx: Number(data.vx) || 0, vy: Number(data.vy) || 0 };
    pet.scale = clamp(Number(data.scale) || 1, 0.1, 2);
    if (!catalogueAsked && typeof data.api === "string" && data.api) {
      catalogueAsked = true;
      cloud.setAuth(data.api, "");
      void cloud.catalogue().then((entries) => {
        if (entries) items = mergeCatalogue(entries);
      });
    }
  } else if (data.type === "velto-away" && FULL) {
    away = data.away === true;
    awayPanel.hidden = !away;
  } else if (data.type === "velto-auth" && FULL) {
    const first = cloud.setAuth(data.api, data.token);
    if (first) void synchronise();
  }
});
document.getElementById("recall")?.addEventListener("click", () => postToHost({ type: "velto-recall" }));

// ---- store sheet ----
function renderStore(): void {
  if (!FULL) return;
  renderSheet({
    store, items, linked: cloud.linked, earnedToday, cap: dailyCap(items, store.eq, theme?.id ?? null), themeId: theme?.id ?? null,
    onToggle: (entry) => {
      store.eq = toggleWorn(store.eq, entry);
      saveStore();
      applyTheme();
      sounds.play("equip");
      renderStore();
      window.clearTimeout(saveTimer);
      saveTimer = window.setTimeout(() => pushSave(), 1500);
    },
  });
}
document.getElementById("store-button")?.addEventListener("click", () => {
  openSheet();
  if (!store.seen) {
    store.seen = true;
    saveStore();
  }
  renderStore();
  feel("excited", 2);
  say(pick(["Shopping time!", "Take me shopping. Ooh.", "Window shopping. I have no windows."]));
});
document.getElementById("sheet-close")?.addEventListener("click", () => closeSheet());

// ---- reactions ----
function wake(): void {
  if (pet.mode !== "drowsy" && pet.mode !== "asleep") return;
  const atHome = Math.hypot(pet.x - homeX, pet.y - homeY) < BR;
  pet.mode = "free";
  lastInteraction = t;
  feel("surprised", 1);
  sayGroup("wake");
  if (atHome) pet.vy = -500;
}
function startTrick(): void {
  if (trick || pet.mode === "dead") return;
  const kind = pick(["jump", "spin", "roll", "dance"] as const);
  trick = { kind, start: t, length: { jump: 1.6, spin: 1.4, roll: 1.5, dance: 3.2 }[kind], baseY: pet.y };
  sayGroup(temper > 0.6 ? "trickEvil" : "trick");
  sounds.play(kind === "dance" ? "dance" : "whee");
  if (kind === "dance") feel("dancing", 3.2);
}
function finishTrick(): void {
  trick = null;
  needs.fun = clamp(needs.fun + 0.25, 0, 1);
  feel("proud", 2.2);
  earn("trick", 10);
  if (Math.random() < 0.6) sayGroup(temper > 0.6 ? "proudEvil" : "proud");
  if (worn("party")) for (let i = 0; i < 30; i++) burst("confetti", 1, `hsl(${i * 12},90%,60%)`);
  if (worn("shades")) {
    if (Math.random() < 0.6) say("Deal with it.");
  } else if (Math.random() < 0.3) wornLine();
}
function wornLine(): boolean {
  const lines = Object.values(store.eq).flatMap((id) => itemById(id)?.lines ?? []);
  if (lines.length === 0) return false;
  say(pick(lines));
  return true;
}
function playDead(): void {
  if (pet.mode !== "free" && pet.mode !== "held") return;
  pet.mode = "dead";
  dead = { until: t + random(7, 11), presses: 0, ghostAt: t + 1.8 };
  trick = null;
  sayGroup("dead");
  sounds.play("dead");
}
function revive(pressed: boolean): void {
  dead = null;
  pet.mode = "free";
  pet.rot = 0;
  feel(pressed ? "surprised" : "excited", 1.5);
  sayGroup("revive");
  needs.fun = clamp(needs.fun + 0.15, 0, 1);
  earn("revive", 5);
}
function pokeReaction(): void {
  if (pet.mode === "asleep" || pet.mode === "drowsy") return wake();
  const reaction = poke(pokes, t);
  temper = clamp(temper + reaction.temperUp, 0, 1);
  feel(reaction.emotion, reaction.holdFor);
  sayGroup(reaction.lines);
  if (reaction.count === 1) {
    burst("text", 1, "#ffd23f", pet.x, pet.y - BR, "!");
    sounds.play("boop");
  } else if (reaction.count >= 4) {
    burst("spark", 8, "#ff5a2a");
    sounds.play("growl");
  } else sounds.play("surprise");
  if (reaction.hunts) {
    startHunt(3.5);
    sayGroup("hunt");
  }
}
function dropSnack(x: number, y: number): void {
  if (snacks.length >= 3) return;
  snacks.push({ x, y, vy: 0, kind: pick(["burger", "cookie", "apple"]), born: t, landed: false });
  sayGroup("snackDrop");
  sounds.play("plop");
}
function dropLeak(): void {
  if (leaks.length >= 4) leaks.shift();
  leaks.push({ x: pet.x, y: Math.min(H - 12, pet.y + BR * 0.9), born: t });
  feel("shy", 1.5);
  sayGroup("leak");
}
function backgroundTap(x: number, y: number): void {
  if (needs.hunger > 0.45 && snacks.length < 3 && !trick) return dropSnack(x, y);
  if (pet.mode !== "free") return;
  if (temper > 0.6) {
    feel("smug", 1.5);
    sayGroup("bgMenace");
  } else {
    feel("happy", 1.5);
    sayGroup("follow");
  }
  if (temper <= 0.66) {
    pet.tx = x;
    pet.ty = y;
    nextWanderAt = t + 2.4;
  } else {
    pet.tx = random(BR, W - BR);
    pet.ty = random(BR, H - BR);
    nextWanderAt = t + 2;
  }
}
function bounceReaction(): void {
  pet.squashV += 6;
  sounds.play("bonk");
  bounces.push(t);
  while (bounces.length && t - bounces[0] > 5) bounces.shift();
  if (bounces.length >= 4) {
    bounces.length = 0;
    feel("dizzy", 3.5);
    sayGroup("dizzy");
    sounds.play("dizzy");
  } else if (Math.random() < 0.5) {
    feel("surprised", 0.8);
    sayGroup("bounce");
  }
}

// ---- pointer ----
const pointer = { x: -1000, y: -1000, down: false, id: -1, touch: false, downAt: 0, startX: 0, startY: 0, moved: 0, travelled: 0, lastMoveAt: -100, vx: 0, vy: 0, lastT: 0 };
const rubTracker = { lastDx: 0, lastDy: 0 };
const hits = (x: number, y: number, pad: number, touch: boolean) =>
  !away && Math.hypot(x - pet.x, y - pet.y) <= hitRadius(BR, pet.scale, pad, touch);
canvas.addEventListener("pointerdown", (event) => {
  if (!FULL || pointer.down) return;
  sounds.start();
  if (event.isTrusted) gate.lastTrustedPress = wallSeconds();
  const touch = event.pointerType !== "mouse";
  Object.assign(pointer, { down: true, id: event.pointerId, touch, x: event.clientX, y: event.clientY, downAt: t, startX: event.clientX, startY: event.clientY, moved: 0, travelled: 0, vx: 0, vy: 0, lastT: performance.now() });
  canvas.setPointerCapture?.(event.pointerId);
  lastInteraction = t;
  if (hits(event.clientX, event.clientY, PAD.press, touch)) {
    if (pet.mode === "dead" && dead) {
      dead.presses += 1;
      if (dead.presses >= 3) revive(true);
      else sayGroup("deadPoke");
    } else if (pet.mode === "drowsy" || pet.mode === "asleep") wake();
    else if (pet.mode === "free" || pet.mode === "boot") {
      if (pet.mode === "free") pet.mode = "held";
    }
    return;
  }
  const reach = touch ? 48 : 30;
  const leak = leaks.findIndex((entry) => Math.hypot(entry.x - event.clientX, entry.y - event.clientY) <= reach);
  if (leak >= 0) {
    leaks.splice(leak, 1);
    needs.fun = clamp(needs.fun + 0.2, 0, 1);
    sayGroup("clean");
    sounds.play("clean");
    earn("leak", 15);
  } else if (pet.mode === "free") backgroundTap(event.clientX, event.clientY);
});
canvas.addEventListener("pointermove", (event) => {
  if (!FULL) return;
  if (pointer.down && event.pointerId !== pointer.id) return;
  const dx = event.clientX - pointer.x, dy = event.clientY - pointer.y;
  // Only a step that starts over the face rubs it: a pointer that arrives from
  // elsewhere (entering the window, jumping onto the pet) has not stroked it.
  const fromFace = hits(pointer.x, pointer.y, PAD.rub, event.pointerType !== "mouse");
  const now = performance.now();
  const dt = Math.max(1, now - pointer.lastT) / 1000;
  pointer.vx = dx / dt;
  pointer.vy = dy / dt;
  pointer.lastT = now;
  pointer.x = event.clientX;
  pointer.y = event.clientY;
  pointer.touch = event.pointerType !== "mouse";
  pointer.lastMoveAt = t;
  if (pointer.down) {
    pointer.travelled += Math.hypot(dx, dy);
    pointer.moved = Math.max(pointer.moved, Math.hypot(pointer.x - pointer.startX, pointer.y - pointer.startY));
  }
  if (!["boot", "asleep", "dead"].includes(pet.mode) && fromFace && hits(pointer.x, pointer.y, PAD.rub, pointer.touch)) {
    rub += rubStep(rubTracker, dx, dy, BR, pointer.down);
  }
  canvas.style.cursor = hits(pointer.x, pointer.y, PAD.hand, pointer.touch) ? "pointer" : "default";
  if (pet.mode === "held" && (Math.hypot(pointer.x - pet.x, pointer.y - pet.y) > 1.2 * BR || Math.hypot(pointer.x - pointer.startX, pointer.y - pointer.startY) > 1.4 * BR)) {
    pet.mode = "dragged";
    feel("scared", 2);
    sayGroup("grab");
    burst("sweat", 3, "#6cb6ff");
  }
});
function release(event: PointerEvent): void {
  if (!pointer.down || event.pointerId !== pointer.id) return;
  pointer.down = false;
  lastInteraction = t;
  if (pet.mode === "dragged") {
    pet.mode = "free";
    pet.vx = clamp(pointer.vx * 0.9, -2600, 2600);
    pet.vy = clamp(pointer.vy * 0.9, -2600, 2600);
    if (Math.hypot(pet.vx, pet.vy) > 500) {
      feel("happy", 2.2);
      sayGroup("throw");
      sounds.play("whee");
    }
  } else if (pet.mode === "held") {
    pet.mode = "free";
    if (isTap({ heldFor: t - pointer.downAt, moved: pointer.moved, travelled: pointer.travelled }, BR)) {
      if (classifyTap(t, lastTapAt) === "trick") {
        lastTapAt = null;
        pokes.count = 0;
        startTrick();
      } else {
        lastTapAt = t;
        pokeReaction();
      }
    }
  }
}
canvas.addEventListener("pointerup", release);
canvas.addEventListener("pointercancel", release);

// ---- keys ----
window.addEventListener("keydown", (event) => {
  if (!FULL || event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.key === "Escape" && sheetOpen()) return closeSheet();
  if ((event.target as HTMLElement | null)?.closest?.("input, textarea")) return;
  lastInteraction = t;
  switch (event.key) {
    case "f": return dropSnack(random(0.2, 0.8) * W, 30);
    case "t": return startTrick();
    case "d": return playDead();
    case "l": return dropLeak();
    case "h": needs.hunger = 1; return;
    case "n": {
      cycledTheme = nextCycledTheme(cycledTheme);
      applyTheme();
      say(cycledTheme ? `Theme: ${themeById(cycledTheme)?.name}` : "Theme: automatic");
      return;
    }
    case "b": return choosePersonality("buddy");
    case "m": return choosePersonality("menace");
    case "a": return choosePersonality("auto");
    case "s": sounds.enabled = !sounds.enabled; return;
    case "v": voice = !voice; if (!voice) speechSynthesis?.cancel(); return;
  }
});
function choosePersonality(next: "auto" | "buddy" | "menace"): void {
  wake();
  personality = next;
  if (next === "buddy") {
    temper = Math.min(temper, 0.15);
    targetTemper = 0.08;
    feel("happy", 2);
    sayGroup("follow");
  } else if (next === "menace") {
    temper = Math.max(temper, 0.9);
    targetTemper = 0.95;
    say("Oh. You chose violence.");
  } else {
    nextTemperAt = t;
    say("Auto mode. I choose chaos.");
  }
}

// ---- simulation ----
function baseEmotion(): EmotionName {
  if (pet.mode === "dead") return "dead";
  if (pet.mode === "asleep") return "asleep";
  if (pet.mode === "drowsy") return "sleepy";
  if (needs.hunger > 0.85) return "hungry";
  if (temper > 0.78) return "menace";
  if (temper > 0.58) return "smug";
  if (temper > 0.4) return worn("crown") ? "smug" : "neutral";
  return Math.sin(0.4 * t) > 0.55 ? "happy" : "neutral";
}
function stepPersonality(dt: number): void {
  if (personality === "auto" && t >= nextTemperAt) {
    targetTemper = Math.random() < 0.62 ? random(0.05, 0.3) : random(0.72, 0.98);
    nextTemperAt = t + random(22, 45);
  } else if (personality !== "auto") targetTemper = personality === "buddy" ? 0.08 : 0.95;
  temper = clamp(temper + (targetTemper - temper) * (personality === "auto" ? 0.04 : 0.25) * dt, 0, 1);
  if (worn("halo")) temper = Math.min(temper, 0.45);
  if (worn("horns")) temper = Math.max(temper, 0.55);
}
function stepBlink(): void {
  if (LOGO) {
    blink = podGlobals.__podBlink ? 1 : 0;
    return;
  }
  if (t >= nextBlinkAt) {
    winking = Math.random() < 0.14;
    blinkUntil = t + 0.14;
    nextBlinkAt = t + random(2.2, 6);
  }
  blink = t < blinkUntil && !winking ? 1 : 0;
}
function stepEmotion(dt: number): void {
  let name: EmotionName = t < emotionUntil ? emotion : baseEmotion();
  if (LOGO) name = isEmotion(podGlobals.__podEmo) ? podGlobals.__podEmo : "happy";
  const target = EMOTIONS[name];
  const k = easeFactor(dt);
  for (const key of Object.keys(shownFace) as (keyof Face)[]) shownFace[key] += (target.face[key] - shownFace[key]) * k;
  for (let i = 0; i < 3; i++) shownColour[i] += (target.rgb[i] - shownColour[i]) * k;
  if (FULL) {
    status.textContent = target.label;
    status.style.color = rgbText(target.rgb);
  }
  currentEmotion = name;
}
let currentEmotion: EmotionName = "boot";
function stepMotion(dt: number): void {
  pet.squashV += (-pet.squash * 180 - pet.squashV * 12) * dt;
  pet.squash = clamp(pet.squash + pet.squashV * dt, -0.5, 0.5);
  pet.bob += dt;
  if (pet.mode === "held") return;
  if (pet.mode === "dragged") {
    pet.vx = (pointer.x - pet.x) / Math.max(dt, 0.001);
    pet.vy = (pointer.y - pet.y) / Math.max(dt, 0.001);
    pet.x = pointer.x;
    pet.y = pointer.y;
    return;
  }
  if (pet.mode === "dead") {
    pet.vy += 1400 * dt;
    pet.rot = Math.min(Math.PI / 2, pet.rot + dt * 4);
  } else if (pet.mode === "boot") {
    pet.x = homeX;
    pet.y = homeY;
    return;
  } else {
    let stiffness = 2.2;
    if (hunting > t) {
      pet.tx = pointer.x;
      pet.ty = pointer.y;
      stiffness = 5.5;
    } else if (snacks.some((snack) => snack.landed) && pet.mode === "free") {
      const snack = nearestSnack();
      if (snack) {
        pet.tx = snack.x;
        pet.ty = snack.y - BR * 0.5;
        stiffness = 3.4;
      }
    } else if (currentEmotion === "scared" && pointer.x > 0) {
      pet.tx = pet.x + (pet.x - pointer.x);
      pet.ty = pet.y + (pet.y - pointer.y);
    } else if (temper < 0.35 && t - pointer.lastMoveAt < 1.5 && pointer.x > 0) {
      pet.tx = pointer.x + (pointer.x < pet.x ? BR * 1.6 : -BR * 1.6);
      pet.ty = pointer.y;
      stiffness = 1.4;
    } else if (pet.mode === "drowsy" || pet.mode === "asleep") {
      pet.tx = homeX;
      pet.ty = homeY;
    }
    pet.vx += (pet.tx - pet.x) * stiffness * dt;
    pet.vy += (pet.ty - pet.y) * stiffness * dt + Math.sin(t * 1.7) * 12 * dt - (worn("prop") ? 150 * dt : 0);
    const drag = Math.pow(hunting > t ? 0.18 : 0.28, dt);
    pet.vx *= drag;
    pet.vy *= drag;
    const top = hunting > t ? 1400 : 1000;
    const speed = Math.hypot(pet.vx, pet.vy);
    if (speed > top) {
      pet.vx *= top / speed;
      pet.vy *= top / speed;
    }
    const touchingPrey = Math.hypot(pointer.x - pet.x, pointer.y - pet.y) < BR;
    if (hunting > t && !touchingPrey) preyGotAway = true;
    if (hunting > t && touchingPrey && preyGotAway && t - huntCackleAt > 2.5) {
      huntCackleAt = t;
      feel("laugh", 1.5);
      sayGroup("laughL");
      sounds.play("laugh");
    }
  }
  pet.x += pet.vx * dt;
  pet.y += pet.vy * dt;
  const r = BR * pet.scale;
  for (const [axis, velocity, low, high] of [["x", "vx", r, W - r], ["y", "vy", r, H - r]] as const) {
    if (pet[axis] < low || pet[axis] > high) {
      const hit = Math.abs(pet[velocity]);
      pet[axis] = clamp(pet[axis], low, high);
      pet[velocity] = -pet[velocity] * 0.72;
      if (hit > 260 && pet.mode === "free") bounceReaction();
    }
  }
}
function nearestSnack() {
  let best: (typeof snacks)[number] | null = null;
  for (const snack of snacks) if (snack.landed && (!best || Math.hypot(snack.x - pet.x, snack.y - pet.y) < Math.hypot(best.x - pet.x, best.y - pet.y))) best = snack;
  return best;
}
function stepTrick(): void {
  if (!trick) return;
  const p = (t - trick.start) / trick.length;
  if (trick.kind === "jump") {
    const wings = worn("bat") || worn("angel") ? 1.4 : 1;
    pet.y = trick.baseY - Math.abs(Math.sin(Math.min(1, p) * Math.PI * 3)) * 0.55 * BR * wings;
    pet.vy = 0;
  }
  if (trick.kind === "spin") pet.scale = 1 - 0.3 * Math.sin(p * Math.PI);
  if (trick.kind === "roll") pet.rot = Math.round((p * Math.PI * 2) / (Math.PI / 12)) * (Math.PI / 12);
  if (trick.kind === "dance" && Math.floor((t - trick.start) / 0.35) !== Math.floor((t - trick.start - 1 / 60) / 0.35)) burst("text", 1, "#ffd23f", pet.x, pet.y - BR, "♪");
  if (p >= 1) {
    pet.scale = 1;
    pet.rot = 0;
    finishTrick();
  }
}
function stepBehaviour(dt: number): void {
  rub = rubDecay(rub, dt);
  if ((pet.mode === "free" || pet.mode === "held") && t - lastPettingAt >= 1.8) {
    const reaction = pettingReaction(rub, temper, t - lastPettingAt, t - lastSnapAt);
    if (reaction) lastPettingAt = t;
    if (reaction === "tooMuch") {
      feel("surprised", 0.9);
      sayGroup("petTooMuch");
      rub = 0;
      temper = clamp(temper + 0.05, 0, 1);
      pet.vx += random(-400, 400);
      pet.vy -= 300;
    } else if (reaction === "snap") {
      lastSnapAt = t;
      feel("menace", 3);
      sounds.play("growl");
      window.setTimeout(() => sounds.play("laugh"), 400);
      sayGroup("snap");
      burst("spark", 10, "#ff5a2a");
      temper = clamp(temper + 0.2, 0, 1);
      pet.scale = 1.35;
      window.setTimeout(() => (pet.scale = 1), 400);
      startHunt(3.2);
    } else if (reaction === "love") {
      feel(temper > 0.7 ? "smug" : "love", 2.4);
      burst("heart", 4, "#ff5c9a");
      temper = clamp(temper - 0.1, 0, 1);
      needs.fun = clamp(needs.fun + 0.12, 0, 1);
      sayGroup("petLove");
      sounds.play("love");
      earn("love", 4);
    } else if (reaction === "light") {
      needs.fun = clamp(needs.fun + 0.04, 0, 1);
      feel("happy", 1.6);
      sayGroup(temper > 0.6 ? "petMenace" : "petLight");
      burst("heart", 1, "#ff5c9a");
      earn("pet", 1, true);
    }
  }
  if (pet.mode === "held" && t - pointer.downAt > 1.5 && rub < 0.5 && pointer.travelled < 0.25 * BR) {
    pointer.down = false;
    pet.mode = "free";
    playDead();
  }
  if (dead) {
    if (t >= dead.ghostAt) {
      dead.ghostAt = t + 1.8;
      burst("ghost", 1, "#e8e8f0");
    }
    if (t >= dead.until) revive(false);
    return;
  }
  if (t >= hideAt && !bubble.hidden) bubble.hidden = true;
  const idle = t - lastInteraction;
  if (pet.mode === "free" && idle > 32 && !trick) {
    pet.mode = "drowsy";
    feel("sleepy", 2);
    sayGroup("drowsy");
    sounds.play("yawn");
  } else if (pet.mode === "drowsy" && idle > 40) {
    pet.mode = "asleep";
    sayGroup("sleep");
  } else if ((pet.mode === "drowsy" || pet.mode === "asleep") && idle < 4) wake();
  if (pet.mode === "asleep" && t >= nextZAt) {
    nextZAt = t + 1.6;
    burst("text", 1, "#9ea3ae", pet.x + BR * 0.5, pet.y - BR, "z");
  }
  if (pet.mode !== "free" || trick) return;
  if (needs.hunger > 0.7 && snacks.length === 0 && t >= nextHungryAt) {
    nextHungryAt = t + random(13, 20);
    feel("hungry", 3.5);
    sayGroup("hungry");
    sounds.play("stomach");
  } else if (needs.fun < 0.25 && t >= nextLonelyAt) {
    nextLonelyAt = t + random(18, 28);
    feel("bored", 3);
    sayGroup("lonely");
  }
  if (t >= nextTrickAt) {
    nextTrickAt = t + random(28, 50);
    if (!pointer.down && Math.random() < (needs.fun < 0.4 ? 1 : 0.5)) startTrick();
  }
  if (t >= nextDeadAt) {
    nextDeadAt = t + random(70, 140);
    if (Math.random() < 0.6) playDead();
  }
  if (t - lastLineAt > nextChatterIn && t - Math.max(lastInteraction, lastEventAt) > 4) chatter();
  if (t >= nextMicroAt) {
    nextMicroAt = t + random(5, 9);
    if (t >= emotionUntil) microExpression();
  }
  if (t >= nextWanderAt) {
    nextWanderAt = t + random(2.4, 5.5);
    const margin = BR * 1.2;
    const right = sheetOpen() && W >= 720 ? W - 420 : W;
    const bottom = sheetOpen() && W < 720 ? H - Math.min(520, H * 0.56) : H;
    if (temper > 0.6 && pointer.x > 0 && Math.random() < 0.7) {
      pet.tx = pointer.x + random(-BR, BR);
      pet.ty = pointer.y + random(-BR, BR);
    } else {
      pet.tx = random(margin, Math.max(margin, right - margin));
      pet.ty = random(margin + 40, Math.max(margin + 40, bottom - margin));
    }
  }
  if (worn("wizard") && t >= nextWizardAt) {
    nextWizardAt = t + random(25, 45);
    feel("excited", 1.5);
    burst("star", 10, "#ffd23f");
    say(pick(["Abracadabra!", "Casting: Fireball.exe", "Poof. Magic."]));
  }
  if (worn("patch") && t >= nextPatchAt) {
    nextPatchAt = t + random(50, 90);
    say(pick(["Arr! Found treasure. It was a cookie.", "Buried treasure: one (1) pixel."]));
  }
}
function chatter(): void {
  nextChatterIn = random(7, 13);
  lastLineAt = t;
  if (theme?.lines.length && Math.random() < 0.3) return say(pick(theme.lines));
  if (Math.random() < 0.25 && wornLine()) return;
  const evil: [EmotionName, LineGroup][] = [["smug", "idleMenace"], ["laugh", "laughL"], ["plotting", "ai"], ["sus", "susL"], ["deadpan", "ai"], ["menace", "ai"], ["glitch", "glitchL"], ["thinking", "ai"], ["bored", "boredL"], ["laugh", "ai"], ["derp", "derpL"]];
  const buddy: [EmotionName, LineGroup][] = [["happy", "idleBuddy"], ["excited", "aiBuddy"], ["bored", "boredL"], ["confused", "confusedL"], ["thinking", "aiBuddy"], ["glitch", "glitchL"], ["shy", "aiBuddy"], ["happy", "aiBuddy"], ["derp", "derpL"]];
  const [name, group] = pick(temper > 0.6 ? evil : buddy);
  const speak = () => {
    feel(name, 2.5);
    sayGroup(group);
    if (Math.random() < 0.35) burst(temper > 0.6 ? "spark" : "heart", 2, temper > 0.6 ? "#ff5a2a" : "#ff5c9a");
  };
  if (name === "thinking") {
    feel("thinking", 1.3);
    window.setTimeout(speak, 1300);
  } else speak();
}
function microExpression(): void {
  const pool: EmotionName[] = temper > 0.6 ? ["sus", "plotting", "smug", "deadpan", "bored", "laugh", "derp"] : ["happy", "bored", "confused", "excited", "shy", "neutral", "thinking", "derp"];
  if (worn("monocle")) pool.push("smug", "plotting", "smug", "plotting");
  if (worn("hearts")) {
    pool.push("love", "happy", "shy", "love");
    burst("heart", 2, "#ff8ab0");
  }
  if (worn("shades")) pool.push("smug", "deadpan");
  feel(pick(pool), 1.2);
}
function stepCare(dt: number): void {
  for (let i = snacks.length - 1; i >= 0; i--) {
    const snack = snacks[i];
    if (t - snack.born > 45) {
      snacks.splice(i, 1);
      continue;
    }
    if (!snack.landed) {
      snack.vy = Math.min(900, snack.vy + 1400 * dt);
      snack.y += snack.vy * dt;
      if (snack.y >= H - 16) {
        snack.y = H - 16;
        snack.landed = true;
      }
    }
    if (pet.mode === "free" && Math.hypot(snack.x - pet.x, snack.y - pet.y) < 1.1 * BR * pet.scale) {
      snacks.splice(i, 1);
      const wasFull = needs.hunger < 0.3;
      needs.hunger = Math.max(0, needs.hunger - 0.65);
      needs.fun = clamp(needs.fun + 0.1, 0, 1);
      earn("feed", 6);
      sounds.play("chomp");
      if (wasFull) {
        feel("full", 2);
        sayGroup("full");
        window.setTimeout(() => sounds.play("burp"), 600);
        window.setTimeout(dropLeak, random(6, 12) * 1000);
      } else {
        feel("chomp", 1.5);
        sayGroup("eat");
        if (Math.random() < 0.5) window.setTimeout(dropLeak, random(14, 30) * 1000);
      }
    }
  }
  const old = leaks.filter((leak) => t - leak.born > 28);
  if (old.length && t >= nextWhineAt && pet.mode === "free") {
    nextWhineAt = t + random(14, 22);
    feel(old.length > 1 ? "sick" : "sad", 2.5);
    sayGroup("leakWhine");
  }
  for (let i = particles.length - 1; i >= 0; i--) {
    const particle = particles[i];
    particle.life += dt;
    particle.x += particle.vx * dt;
    particle.y += particle.vy * dt;
    if (particle.kind !== "text") particle.vy += 120 * dt;
    if (particle.life > particle.max) particles.splice(i, 1);
  }
  if (theme?.fx.some((fx) => fx.k === "fireworks") && t >= nextFireworkAt && !reducedMotion()) {
    nextFireworkAt = t + random(0.7, 1.6);
    const x = random(0.15, 0.85) * W, y = random(0.12, 0.5) * H, n = Math.round(random(18, 28)), hue = Math.random() * 360;
    for (let i = 0; i < n; i++) {
      const angle = (i / n) * Math.PI * 2;
      particles.push({ x, y, vx: Math.cos(angle) * 160, vy: Math.sin(angle) * 160, life: 0, max: 1.5, kind: "spark", colour: `hsl(${hue},90%,65%)` });
    }
  }
}

// ---- drawing ----
function drawScene(): void {
  const w = canvas.width, h = canvas.height;
  if (!theme) {
    ctx.fillStyle = "#0b0b0f";
    ctx.fillRect(0, 0, w, h);
  } else {
    const gradient = ctx.createLinearGradient(0, 0, 0, h);
    gradient.addColorStop(0, theme.g0);
    gradient.addColorStop(1, theme.g1);
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, w, h);
  }
  ctx.fillStyle = theme?.dot ?? "#1c1c24";
  const step = Math.max(6, Math.round(24 / P));
  for (let y = step; y < h; y += step) for (let x = step; x < w; x += step) ctx.fillRect(x, y, 1, 1);
  const reduced = reducedMotion();
  for (const item of field) {
    const x = item.x / P, y = ((item.y + t * 20 * item.s) % H) / P;
    ctx.fillStyle = item.tint ?? fieldColour(item.kind);
    if (item.kind === "digits" || item.kind === "pi") {
      ctx.font = `${Math.max(6, 10 / P)}px monospace`;
      ctx.fillText(item.kind === "pi" ? "3.14159"[Math.floor(item.s * 10) % 7] : "01<>/+*"[Math.floor(item.s * 13) % 7], x, y);
    } else if (["planet", "moon"].includes(item.kind)) {
      ctx.beginPath();
      ctx.arc(w * 0.8, h * 0.22, Math.max(6, 40 / P), 0, Math.PI * 2);
      ctx.fill();
    } else if (["grass", "ground"].includes(item.kind)) {
      ctx.fillRect(0, h - Math.max(2, 10 / P), w, Math.max(2, 10 / P));
    } else if (["rainbow", "bunting", "lights"].includes(item.kind)) {
      ["#ff3b30", "#ff9a1a", "#ffd23f", "#3ddc57", "#3d7bff", "#c08bff"].forEach((colour, i) => {
        ctx.fillStyle = colour;
        ctx.fillRect(0, i * Math.max(1, 3 / P), w, Math.max(1, 3 / P));
      });
    } else {
      const s = Math.max(1, Math.round((2 * item.s) / P + 1));
      ctx.fillRect(Math.round(x), Math.round(y), s, s);
    }
  }
  if (!reduced && theme?.fx.some((fx) => fx.k === "flicker") && Math.random() < 0.02) {
    ctx.fillStyle = "rgba(255,255,255,0.05)";
    ctx.fillRect(0, 0, w, h);
  }
  if (!reduced && theme?.fx.some((fx) => fx.k === "glitch") && Math.random() < 0.1) {
    ctx.fillStyle = Math.random() < 0.5 ? "#4af0e0" : "#ff3bd0";
    ctx.fillRect(0, Math.random() * h, w, 1);
  }
}
function fieldColour(kind: string): string {
  return ({ stars: "#ffffff", snow: "#e8f0ff", hearts: "#ff5c9a", confetti: "#ffd23f", skulls: "#e8e8e8", bats: "#000000", lanterns: "#ff3b30", shamrocks: "#3ddc57", coins: "#ffd23f", eggs: "#ffd6f0", leaves: "#ff9a1a", petals: "#ff9a3c", pumpkins: "#ff8c1a", ghosts: "#e8e8f0", dreidels: "#8fc1ff", crescents: "#ffd86b" } as Record<string, string>)[kind] ?? "#ffffff";
}
function trailColour(index: number): string {
  const id = store.eq.trail;
  const entry = itemById(id);
  const kind = podGlobals.__podNoAcc ? null : entry?.behaves;
  if (entry?.art?.colors?.length) return entry.art.colors[index % entry.art.colors.length];
  if (kind === "sparkle") return index % 2 ? "#ffd23f" : "#ffffff";
  if (kind === "hearttrail") return "#ff5c9a";
  if (kind === "rainbow") return `hsl(${(t * 120 + index * 10) % 360},90%,60%)`;
  if (kind === "fire") return index % 3 ? "#ff9a1a" : "#ffd23f";
  if (kind === "glitchtrail") return index % 2 ? "#4af0e0" : "#ff3bd0";
  return "#ff3b30";
}
function drawPet(offsetX: number, offsetY: number): void {
  const cx = (pet.x + offsetX) / P, cy = (pet.y + offsetY + Math.sin(pet.bob * 2) * (MINI ? 0 : 3)) / P;
  const radius = (BR * pet.scale) / P;
  const accessories = !podGlobals.__podNoAcc;
  const body = accessories ? itemById(store.eq.body) : undefined;
  // Untransformed and with nothing between them, the glow and the emblem are one cached picture.
  const plain = MINI && !body && !trick && pet.rot === 0 && pet.squash === 0;
  if (plain) {
    const both = glowAndEmblem(cx, cy, radius, shownColour, 0.25 * shownFace.glow);
    ctx.drawImage(both.canvas, both.x, both.y);
  } else {
    const glow = ctx.createRadialGradient(cx, cy, radius * 0.5, cx, cy, radius * 1.6);
    glow.addColorStop(0, rgbText(shownColour, 0.25 * shownFace.glow));
    glow.addColorStop(1, rgbText(shownColour, 0));
    ctx.fillStyle = glow;
    ctx.fillRect(cx - radius * 1.6, cy - radius * 1.6, radius * 3.2, radius * 3.2);
  }
  ctx.save();
  ctx.translate(Math.round(cx), Math.round(cy));
  ctx.rotate(pet.rot + (trick?.kind === "spin" ? (t - trick.start) * 9 : 0));
  ctx.scale(1 + pet.squash * 0.3, 1 - pet.squash * 0.3);
  const cell = Math.max(1, radius / 10);
  if (body) drawRows(ctx, body.rows, { ...PALETTE, ...(body.art?.palette ?? {}) }, -radius * 1.3, -radius * 0.4, cell * 2.6 * (1 + Math.sin(t * 10) * 0.05));
  if (!plain) {
    const sprite = emblem(radius);
    ctx.drawImage(sprite, -sprite.width / 2, -sprite.height / 2);
  }
  drawFace(ctx, 0, 0, (R * pet.scale) / P, {
    face: shownFace, colour: shownColour, eyes: EMOTIONS[currentEmotion].eyes, blink, lookX: pet.lookX, lookY: pet.lookY, time: t,
    rightEyeClosed: accessories && worn("patch"),
  });
  if (accessories) {
    const head = itemById(store.eq.head);
    if (head) drawRows(ctx, head.rows, { ...PALETTE, ...(head.art?.palette ?? {}) }, -head.rows[0].length * cell * 1.5, -radius - head.rows.length * cell * 3 + cell * 2, cell * 3);
    const face = itemById(store.eq.face);
    if (face) drawRows(ctx, face.rows, { ...PALETTE, ...(face.art?.palette ?? {}) }, -face.rows[0].length * cell * 0.6, (-R * 0.35) / P, cell * 1.2);
  }
  ctx.restore();
  if (accessories) {
    const companion = itemById(store.eq.pet);
    if (companion) {
      const angle = t * 1.6;
      drawRows(ctx, companion.rows, { ...PALETTE, ...(companion.art?.palette ?? {}) }, cx + Math.cos(angle) * radius * 1.5, cy + Math.sin(angle) * radius * 0.6, cell);
    }
  }
}
function drawParticles(): void {
  for (const particle of particles) {
    const alpha = 1 - particle.life / particle.max;
    ctx.globalAlpha = Math.max(0, alpha);
    ctx.fillStyle = particle.colour;
    const x = particle.x / P, y = particle.y / P;
    if (particle.text) {
      ctx.font = `bold ${Math.max(7, 16 / P)}px monospace`;
      ctx.fillText(particle.text, x, y);
    } else if (particle.kind === "heart") {
      ctx.fillRect(x - 1, y, 1, 1);
      ctx.fillRect(x + 1, y, 1, 1);
      ctx.fillRect(x - 1, y + 1, 3, 1);
      ctx.fillRect(x, y + 2, 1, 1);
    } else ctx.fillRect(Math.round(x), Math.round(y), Math.max(1, 3 / P), Math.max(1, 3 / P));
  }
  ctx.globalAlpha = 1;
}
function drawSprites(): void {
  for (const snack of snacks) drawRows(ctx, SNACK_ROWS[snack.kind], PALETTE, snack.x / P - 3, snack.y / P - 5, Math.max(1, 4 / P));
  for (const leak of leaks) {
    ctx.fillStyle = "#6fdc3d";
    ctx.beginPath();
    ctx.ellipse(leak.x / P, leak.y / P, Math.max(3, 12 / P), Math.max(2, 6 / P), 0, 0, Math.PI * 2);
    ctx.fill();
  }
  if (needs.hunger > 0.65 && snacks.length === 0 && Math.floor(t * 2) % 2 === 0 && pet.mode !== "dead") {
    const x = (pet.x + BR * 1.1) / P, y = (pet.y - BR * 1.1) / P;
    ctx.fillStyle = "#f4f4f4";
    ctx.beginPath();
    ctx.arc(x, y, Math.max(5, 16 / P), 0, Math.PI * 2);
    ctx.fill();
    drawRows(ctx, SNACK_ROWS.burger, PALETTE, x - 3 * Math.max(1, 4 / P), y - 2.5 * Math.max(1, 4 / P), Math.max(1, 4 / P));
  }
}
function placeBubble(): void {
  if (bubble.hidden) return;
  const roomAbove = pet.y - BR * 1.3 - bubble.offsetHeight > (parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--sat")) || 0) + 44;
  bubble.style.left = `${clamp(pet.x - bubble.offsetWidth / 2, 8, W - bubble.offsetWidth - 8)}px`;
  bubble.style.top = `${roomAbove ? pet.y - BR * 1.3 - bubble.offsetHeight : pet.y + BR * 1.3}px`;
}
function stepTrail(dt: number, offsetX = 0, offsetY = 0): void {
  if (Math.hypot(pet.vx, pet.vy) > 40 && !LOGO) trail.push({ x: pet.x - offsetX, y: pet.y - offsetY, age: 0 });
  while (trail.length > 400) trail.shift();
  for (let i = trail.length - 1; i >= 0; i--) {
    const point = trail[i];
    point.age += dt;
    if (point.age > 0.6) trail.splice(i, 1);
  }
}
function paintTrail(offsetX = 0, offsetY = 0): void {
  for (let i = trail.length - 1; i >= 0; i--) {
    const point = trail[i];
    ctx.globalAlpha = 1 - point.age / 0.6;
    ctx.fillStyle = trailColour(i);
    ctx.fillRect(Math.round((point.x + offsetX) / P), Math.round((point.y + offsetY) / P), 1, 1);
  }
  ctx.globalAlpha = 1;
}

// ---- frame loop ----
let lastMiniDraw = 0;
let lastMiniPicture: string | null = null;
// The roaming copy's accessories and eyes that move with the clock.
function miniMovesWithTheClock(): boolean {
  const eyes = EMOTIONS[currentEmotion].eyes;
  if (eyes === "spin" || eyes === "arcs") return true;
  if (podGlobals.__podNoAcc) return false;
  return !!itemById(store.eq.body) || !!itemById(store.eq.pet);
}
// Everything else the roaming copy's picture shows.
function miniLooks(): string {
  const face = (Object.keys(shownFace) as (keyof Face)[]).map((key) => shownFace[key].toFixed(3)).join(",");
  const colour = shownColour.map(Math.round).join(",");
  return `${face}|${colour}|${currentEmotion}|${blink}|${podGlobals.__podNoAcc ? "" : JSON.stringify(store.eq)}|${trail.length ? trailColour(0) : ""}`;
}
function frame(now: number): void {
  const dt = Math.min(0.05, (now - lastFrame) / 1000);
  lastFrame = now;
  t += dt;
  stepPersonality(dt);
  stepBlink();
  if (MINI) {
    stepEmotion(dt);
    const speed = hostPos ? Math.hypot(hostPos.vx, hostPos.vy) : 0;
    if (now - lastMiniDraw < 32 && speed < 8) return void requestAnimationFrame(frame);
    lastMiniDraw = now;
    pet.x = W / 2;
    pet.y = H / 2;
    pet.vx = hostPos?.vx ?? 0;
    pet.vy = hostPos?.vy ?? 0;
    const offsetX = hostPos ? -hostPos.x + pet.x : 0, offsetY = hostPos ? -hostPos.y + pet.y : 0;
    stepTrail(dt, offsetX, offsetY);
    // A frame that would paint the same picture again is left as it is.
    const key = miniPictureKey({
      cx: pet.x / P, cy: pet.y / P, radius: (BR * pet.scale) / P, width: canvas.width, height: canvas.height,
      trail: trail.map((point) => ({ x: (point.x + offsetX) / P, y: (point.y + offsetY) / P })),
      moving: miniMovesWithTheClock(),
      looks: miniLooks(),
    });
    if (key !== null && key === lastMiniPicture) return void requestAnimationFrame(frame);
    lastMiniPicture = key;
    // Only the pet's rectangle (which spans the small canvas) and its trail are redrawn.
    const half = 1.2 * BR;
    ctx.clearRect((pet.x - half) / P, (pet.y - half) / P, (2 * half) / P, (2 * half) / P);
    paintTrail(offsetX, offsetY);
    drawPet(0, 0);
    return void requestAnimationFrame(frame);
  }
  if (FULL) {
    if (pet.mode === "boot") {
      if (t > 0.5 && t - dt <= 0.5) feel("sleepy", 1.1);
      if (t > 1.6 && t - dt <= 1.6) feel("neutral", 0.4);
      if (t >= 2) startFree();
    }
    stepMotion(dt);
    stepTrick();
    stepBehaviour(dt);
    stepCare(dt);
    const ageing = pet.mode === "asleep" ? 0.3 : 1;
    needs.hunger = clamp(needs.hunger + (dt / 100) * ageing, 0, 1.2);
    needs.fun = clamp(needs.fun - (dt / 85) * ageing, 0, 1);
    const lookTarget = pointer.x > 0 ? { x: clamp((pointer.x - pet.x) / W * 4, -1, 1), y: clamp((pointer.y - pet.y) / H * 4, -1, 1) } : { x: 0, y: 0 };
    pet.lookX += (lookTarget.x - pet.lookX) * easeFactor(dt);
    pet.lookY += (lookTarget.y - pet.lookY) * easeFactor(dt);
  } else {
    pet.x = W / 2;
    pet.y = H / 2;
  }
  stepEmotion(dt);
  if (LOGO) ctx.clearRect(0, 0, canvas.width, canvas.height);
  else drawScene();
  stepTrail(dt);
  paintTrail();
  drawPet(0, 0);
  drawParticles();
  if (FULL) {
    drawSprites();
    placeBubble();
  }
  requestAnimationFrame(frame);
}
function startFree(): void {
  pet.mode = "free";
  lastInteraction = t;
  if (needs.hunger > 0.8) {
    feel("hungry", 2.5);
    sayGroup("hungry");
  } else {
    feel("happy", 2.5);
    say(theme?.greet ?? pick(LINES.greet));
  }
  window.setTimeout(() => {
    pet.vy = -400;
    nextWanderAt = t;
  }, 3000);
}

// ---- start ----
relayout();
window.addEventListener("resize", relayout);
window.addEventListener("orientationchange", () => window.setTimeout(relayout, 200));
window.visualViewport?.addEventListener("resize", relayout);
applyTheme();
pet.x = pet.tx = homeX;
pet.y = pet.ty = homeY;
if (FULL) {
  sounds.play("boot");
  renderStore();
  window.setInterval(() => localStorage.setItem(PET_KEY, JSON.stringify({ hunger: needs.hunger, fun: needs.fun, ts: Date.now() })), 8000);
  window.setInterval(() => pushSave(), 60_000);
  if (!FIXED_THEME) window.setInterval(applyTheme, 3_600_000);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      hiddenAt = Date.now();
      return;
    }
    if (cloud.linked) {
      void cloud.catalogue().then((entries) => {
        if (!entries) return;
        items = mergeCatalogue(entries);
        renderStore();
      });
    }
    if (hiddenAt !== null && Date.now() - hiddenAt > 8000) {
      if (pet.mode === "drowsy" || pet.mode === "asleep") wake();
      else if (pet.mode === "free") {
        feel(temper > 0.6 ? "smug" : "happy", 2);
        sayGroup("back");
      }
    }
    hiddenAt = null;
  });
  postToHost({ type: "velto-pet-ready" });
} else if (LOGO) {
  pet.mode = "free";
}
requestAnimationFrame(frame);

// For tests and screenshots: a read-only look at the simulation.
(window as unknown as { __velto?: unknown }).__velto = {
  get emotion() { return currentEmotion; },
  get mode() { return pet.mode; },
  get pos() { return { x: pet.x, y: pet.y }; },
  get needs() { return { ...needs }; },
  get theme() { return theme?.id ?? null; },
  get linked() { return cloud.linked; },
  get said() { return [...recentLines]; },
  themes: THEMES.length,
};

// The roaming sprite: the small pet page in a transparent 88-pixel frame
// that now and then breaks out of its home spot and wanders over the window.
import { useEffect, useRef, useState } from "react";
import { SITE_BASE_URL } from "../site/site_config";
import { COMPANION_CHAT_KEY, PET_EVENTS, postToFrame, setAway } from "./frames";
import { petRoams } from "./predicates";
import { HOME_FACTOR, HOME_SPEED, OUT_FACTOR, OUT_SPEED, SPRITE_SIZE, approach, homePoint, mayBreakOut, nextTryMs } from "./roam_rules";

type Phase = "home" | "breaking" | "out" | "returning";
const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
const random = (low: number, high: number) => low + Math.random() * (high - low);

export function RoamingSprite({ dialogOpen }: { dialogOpen: boolean }) {
  const frame = useRef<HTMLIFrameElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const [phase, setPhase] = useState<Phase>("home");
  const [note, setNote] = useState<string | null>(null);
  const dialogRef = useRef(dialogOpen);
  dialogRef.current = dialogOpen;

  useEffect(() => {
    const state = { phase: "home" as Phase, x: 0, y: 0, vx: 0, vy: 0, tx: 0, ty: 0, scale: 0.3, until: 0, nextTarget: 0, startedAt: 0 };
    let tryTimer: number | undefined;
    let raf = 0;
    let last = performance.now();
    let first = true;
    let noteTimer: number | undefined;
    const roamNow = new URLSearchParams(window.location.search).get("roam") === "now";
    const show = (text: string, ms: number) => {
      setNote(text);
      window.clearTimeout(noteTimer);
      noteTimer = window.setTimeout(() => setNote(null), ms);
    };
    const enter = (phase: Phase) => {
      state.phase = phase;
      setPhase(phase);
    };
    const schedule = (refused: boolean) => {
      window.clearTimeout(tryTimer);
      tryTimer = window.setTimeout(tryBreakOut, nextTryMs(refused, first, roamNow, Math.random));
      first = false;
    };
    const breakOut = (): boolean => {
      const ok = mayBreakOut({
        companionInChat: !!localStorage.getItem(COMPANION_CHAT_KEY),
        atHome: state.phase === "home",
        reducedMotion: reducedMotion(),
        visible: document.visibilityState === "visible",
        dialogOpen: dialogRef.current,
        roamingEnabled: petRoams(),
        windowWidth: window.innerWidth,
      });
      if (!ok) return false;
      const home = homePoint();
      Object.assign(state, { x: home.x, y: home.y, vx: 0, vy: 0, scale: 0.3, startedAt: performance.now() });
      state.until = performance.now() + random(35, 70) * 1000;
      state.nextTarget = 0;
      enter("breaking");
      show("Containment breach!", 2200);
      setAway(true);
      return true;
    };
    const tryBreakOut = () => schedule(!breakOut());
    const goHome = () => {
      if (state.phase === "breaking" || state.phase === "out") enter("returning");
    };
    const tick = (now: number) => {
      const dt = Math.min(0.05, (now - last) / 1000);
      last = now;
      if (state.phase !== "home") {
        if (!petRoams() && state.phase !== "returning") goHome();
        if (state.phase === "breaking") {
          state.scale = Math.min(1, state.scale + dt * 1.5);
          if (state.scale >= 1) enter("out");
        }
        if (state.phase === "out" && now >= state.until) goHome();
        let top = OUT_SPEED, factor = OUT_FACTOR;
        if (state.phase === "returning") {
          const home = homePoint();
          state.tx = home.x;
          state.ty = home.y;
          top = HOME_SPEED;
          factor = HOME_FACTOR;
          state.scale = Math.max(0.3, state.scale - dt * 0.8);
        } else if (now >= state.nextTarget) {
          state.nextTarget = now + random(2, 5) * 1000;
          state.tx = random(SPRITE_SIZE, Math.max(SPRITE_SIZE, window.innerWidth - SPRITE_SIZE));
          state.ty = random(SPRITE_SIZE, Math.max(SPRITE_SIZE, window.innerHeight - SPRITE_SIZE));
        }
        const step = approach(state.x, state.y, state.tx, state.ty, factor, top, dt);
        Object.assign(state, step);
        const bob = state.phase === "returning" ? 0 : Math.sin(now / 300) * 4;
        if (box.current) {
          box.current.style.transform = `translate(${state.x - SPRITE_SIZE / 2}px, ${state.y - SPRITE_SIZE / 2 + bob}px) scale(${state.scale})`;
        }
        postToFrame(frame.current, { type: "velto-pos", api: SITE_BASE_URL, x: state.x, y: state.y, vx: state.vx, vy: state.vy, scale: state.scale });
        if (state.phase === "returning" && Math.hypot(state.tx - state.x, state.ty - state.y) < 3) {
          enter("home");
          setAway(false);
          schedule(false);
        }
      }
      raf = requestAnimationFrame(tick);
    };
    const onEscape = () => {
      if (breakOut()) schedule(false);
    };
    const onRecall = () => goHome();
    const onPress = () => {
      if (state.phase === "out" || state.phase === "breaking") {
        show("Back to my box!", 1400);
        goHome();
      }
    };
    box.current?.addEventListener("pointerdown", onPress);
    window.addEventListener(PET_EVENTS.escape, onEscape);
    window.addEventListener(PET_EVENTS.recall, onRecall);
    schedule(false);
    raf = requestAnimationFrame(tick);
    const element = box.current;
    return () => {
      element?.removeEventListener("pointerdown", onPress);
      window.removeEventListener(PET_EVENTS.escape, onEscape);
      window.removeEventListener(PET_EVENTS.recall, onRecall);
      window.clearTimeout(tryTimer);
      window.clearTimeout(noteTimer);
      cancelAnimationFrame(raf);
      if (state.phase !== "home") setAway(false);
    };
  }, []);

  // While out, "velto:say" bubbles are the sprite's for 7 s.
  useEffect(() => {
    if (phase === "home") return;
    let timer: number | undefined;
    const onSay = (event: Event) => {
      const detail = (event as CustomEvent<{ text?: string; handled?: boolean }>).detail;
      if (!detail?.text) return;
      detail.handled = true;
      setNote(detail.text);
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setNote(null), 7000);
    };
    window.addEventListener(PET_EVENTS.say, onSay);
    return () => {
      window.removeEventListener(PET_EVENTS.say, onSay);
      window.clearTimeout(timer);
    };
  }, [phase]);

  const out = phase !== "home";
  return (
    <div
      ref={box}
      data-velto-roamer={phase}
      className="fixed left-0 top-0 z-[60]"
      style={{ width: SPRITE_SIZE, height: SPRITE_SIZE, display: out ? "block" : "none", cursor: "pointer", transformOrigin: "center" }}
    >
      {out && (
        <iframe
          ref={frame}
          title="Velto"
          src="/pet/index.html?mini=1"
          className="pointer-events-none h-full w-full border-0"
          style={{ background: "transparent", colorScheme: "normal" }}
        />
      )}
      {note && out && (
        <div role="status" className="absolute left-1/2 top-full mt-1 -translate-x-1/2 whitespace-nowrap rounded bg-neutral-100 px-2 py-1 text-xs text-neutral-900 shadow">
          {note}
        </div>
      )}
    </div>
  );
}

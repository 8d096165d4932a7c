// The pet's emotions: the status label, its colour and the face's targets.
export interface Face {
  eyeH: number; // eye height, × R
  eyeW: number;
  lidUp: number; // 0 open, 1 closed
  lidLow: number;
  tilt: number; // positive is angry
  smile: number; // -1 frown … 1 grin
  mouthOpen: number;
  mouthW: number;
  glow: number;
}

export type Eyes = "round" | "hearts" | "teeth" | "uneven" | "spin" | "crosses" | "arcs";

export interface Emotion {
  label: string;
  rgb: [number, number, number];
  eyes: Eyes;
  face: Face;
}

const f = (eyeH: number, eyeW: number, lidUp: number, lidLow: number, tilt: number, smile: number, mouthOpen: number, mouthW: number, glow: number): Face =>
  ({ eyeH, eyeW, lidUp, lidLow, tilt, smile, mouthOpen, mouthW, glow });
const e = (label: string, rgb: [number, number, number], eyes: Eyes, face: Face): Emotion => ({ label, rgb, eyes, face });

export const EMOTIONS = {
  boot: e("BOOTING", [255, 60, 60], "round", f(0.2, 0.32, 0.6, 0, 0, 0, 0, 0.3, 0.3)),
  neutral: e("CALM", [255, 92, 82], "round", f(0.42, 0.3, 0.1, 0, 0, 0.1, 0, 0.4, 0.5)),
  happy: e("HAPPY", [255, 150, 95], "round", f(0.38, 0.32, 0, 0.25, -0.1, 0.8, 0.15, 0.5, 0.7)),
  love: e("SMITTEN", [255, 84, 140], "hearts", f(0.44, 0.36, 0, 0.2, -0.1, 0.9, 0.1, 0.45, 0.9)),
  annoyed: e("ANNOYED", [255, 74, 52], "round", f(0.3, 0.32, 0.35, 0, 0.35, -0.4, 0, 0.35, 0.6)),
  angry: e("FURIOUS", [255, 28, 24], "round", f(0.34, 0.34, 0.3, 0.1, 0.8, -0.8, 0.2, 0.5, 1)),
  menace: e("EVIL", [255, 30, 28], "teeth", f(0.3, 0.34, 0.35, 0.15, 0.9, 0.7, 0.35, 0.6, 1)),
  smug: e("SMUG", [255, 110, 86], "round", f(0.3, 0.32, 0.45, 0, 0.2, 0.5, 0, 0.4, 0.6)),
  surprised: e("SHOOK", [255, 130, 110], "round", f(0.56, 0.34, 0, 0, -0.2, 0, 0.5, 0.25, 0.8)),
  scared: e("TERRIFIED", [255, 140, 150], "round", f(0.5, 0.26, 0, 0, -0.5, -0.6, 0.35, 0.4, 0.7)),
  sad: e("SAD", [200, 70, 100], "round", f(0.36, 0.3, 0.2, 0, -0.6, -0.7, 0, 0.35, 0.4)),
  sleepy: e("SLEEPY", [255, 92, 82], "round", f(0.3, 0.32, 0.65, 0, -0.1, 0, 0.05, 0.3, 0.35)),
  asleep: e("STANDBY", [220, 70, 70], "round", f(0.05, 0.32, 1, 0, 0, 0, 0, 0.25, 0.2)),
  dizzy: e("DIZZY", [255, 140, 70], "spin", f(0.42, 0.34, 0, 0, 0, -0.2, 0.3, 0.35, 0.6)),
  laugh: e("CACKLING", [255, 120, 80], "round", f(0.2, 0.34, 0.3, 0.4, 0.3, 1, 0.6, 0.6, 0.9)),
  sus: e("SUSPICIOUS", [255, 100, 70], "uneven", f(0.25, 0.34, 0.5, 0.2, 0.2, -0.2, 0, 0.3, 0.5)),
  bored: e("BORED", [200, 95, 95], "round", f(0.3, 0.32, 0.55, 0, 0, -0.1, 0, 0.45, 0.35)),
  glitch: e("GLITCHING", [90, 255, 230], "round", f(0.4, 0.3, 0, 0, 0, 0, 0.2, 0.4, 0.9)),
  confused: e("CONFUSED", [255, 160, 120], "uneven", f(0.42, 0.3, 0.1, 0, -0.3, -0.2, 0.1, 0.3, 0.5)),
  shy: e("SHY", [255, 130, 160], "round", f(0.32, 0.28, 0.25, 0.2, -0.3, 0.4, 0, 0.25, 0.6)),
  excited: e("HYPED", [255, 175, 90], "round", f(0.5, 0.36, 0, 0.1, -0.2, 1, 0.4, 0.55, 0.95)),
  plotting: e("SCHEMING", [255, 50, 40], "round", f(0.25, 0.34, 0.5, 0.15, 0.6, 0.5, 0, 0.5, 0.8)),
  thinking: e("THINKING", [255, 190, 110], "arcs", f(0.4, 0.3, 0.15, 0, 0, 0, 0, 0.25, 0.6)),
  deadpan: e("DEADPAN", [255, 92, 82], "round", f(0.22, 0.34, 0.5, 0.2, 0, 0, 0, 0.45, 0.4)),
  dead: e("PLAYING DEAD", [200, 200, 215], "crosses", f(0.4, 0.32, 0, 0, 0, -0.3, 0.2, 0.35, 0.2)),
  derp: e("DERP", [255, 150, 100], "uneven", f(0.5, 0.3, 0, 0, -0.2, 0.5, 0.5, 0.4, 0.6)),
  hungry: e("HUNGRY", [255, 140, 100], "round", f(0.44, 0.32, 0.1, 0, -0.4, -0.3, 0.3, 0.3, 0.5)),
  chomp: e("NOM NOM", [255, 170, 90], "round", f(0.3, 0.34, 0.2, 0.3, 0, 0.6, 0.7, 0.5, 0.8)),
  full: e("STUFFED", [170, 230, 120], "round", f(0.26, 0.34, 0.4, 0.3, -0.1, 0.7, 0, 0.55, 0.6)),
  sick: e("QUEASY", [150, 220, 110], "uneven", f(0.3, 0.3, 0.4, 0, -0.4, -0.5, 0.1, 0.4, 0.4)),
  dancing: e("DANCING", [255, 170, 100], "round", f(0.36, 0.34, 0, 0.3, -0.1, 0.9, 0.3, 0.5, 0.9)),
  proud: e("TA-DA", [255, 200, 100], "round", f(0.34, 0.34, 0.1, 0.35, 0, 1, 0.2, 0.55, 1)),
} satisfies Record<string, Emotion>;

export type EmotionName = keyof typeof EMOTIONS;
export const isEmotion = (name: unknown): name is EmotionName => typeof name === "string" && name in EMOTIONS;

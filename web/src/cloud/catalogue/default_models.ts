// The classic models offered before the cloud's catalogue has been fetched.
// The cloud's own list replaces this one after the first successful fetch.
import type { CloudModel } from "./types";

type Row = Omit<CloudModel, "id" | "label" | "kind">;
const m = (id: string, label: string, kind: CloudModel["kind"], rest: Row): CloudModel => ({ id, label, kind, ...rest });

const img = (tier: CloudModel["tier"], weights: CloudModel["weights"], extra: Row = {}) => ({ tier, weights, ...extra });
const clip = (short: number, long?: number) => (long === undefined ? { short } : { short, long });
const spicy = (tier: CloudModel["tier"], weights: CloudModel["weights"], base: number, lora?: number): Row => ({
  adult: true,
  t2v: false,
  i2v: true,
  clip: clip(5),
  credits: lora === undefined ? { base } : { base, lora },
  tier,
  weights,
});
const noStart = { t2v: false, i2v: false };

export const DEFAULT_CLOUD_MODELS: readonly CloudModel[] = [
  m("flux-schnell", "Flux Schnell (fast)", "image", img("older", "open", { cfg: true })),
  m("flux-dev", "Flux Dev (quality)", "image", img("older", "open", { cfg: true, edit: true })),
  m("flux-2-dev", "Flux 2 Dev", "image", img("standard", "open")),
  m("qwen-image", "Qwen Image", "image", img("older", "open")),
  m("hidream", "HiDream", "image", img("older", "open")),
  m("hunyuan-image", "HunyuanImage 2.1", "image", img("older", "open")),
  m("z-image-turbo", "Z-Image Turbo (fast)", "image", img("best", "open")),
  m("chroma", "Chroma Uncensored", "image", img("standard", "open", { adult: true })),
  m("prefect-pony", "Prefect Pony XL (illustration) Uncensored", "image", img("standard", "open", { adult: true })),
  m("neta-lumina", "Neta Lumina (anime) Uncensored", "image", img("standard", "open", { adult: true })),
  m("wan-2.2-720p", "Wan 2.2 720p", "video", { negative_prompt: true, t2v: true, i2v: true, clip: clip(5, 8), tier: "older", weights: "open" }),
  m("wan-2.2-fast", "Wan 2.2 Fast", "video", { negative_prompt: true, t2v: true, i2v: true, clip: clip(5), tier: "older", weights: "open" }),
  m("ltx-2", "LTX-2 (with audio)", "video", { t2v: true, i2v: true, clip: clip(5, 8), credits: { base: 8000, lora: 10000 }, tier: "older", weights: "open" }),
  m("hunyuan-video", "HunyuanVideo 1.5", "video", { negative_prompt: true, t2v: true, i2v: true, clip: clip(5, 8), tier: "older", weights: "open" }),
  m("ltx-2.3", "LTX 2.3", "video", { t2v: true, i2v: true, clip: clip(5, 8), tier: "older", weights: "open" }),
  m("wan-2.2-spicy", "Wan 2.2 Uncensored", "video", spicy("older", "open", 15000, 20000)),
  m("ltx-2.3-spicy", "LTX 2.3 Uncensored", "video", spicy("older", "open", 10000, 15000)),
  m("wan-2.6-spicy", "Wan 2.6 Uncensored", "video", spicy("older", "open-family", 50000)),
  m("wan-2.7-spicy", "Wan 2.7 Uncensored", "video", spicy("standard", "open-family", 50000)),
  m("minimax-h3-spicy", "MiniMax H3 Uncensored", "video", spicy("best", "open", 20000)),
  m("seedance-1.5-pro-spicy", "Seedance 1.5 Pro Uncensored", "video", spicy("older", "closed", 26000)),
  m("seedance-2.5-spicy", "Seedance 2.5 Uncensored", "video", spicy("best", "closed", 90000)),
  m("seedance-2.0-spicy", "Seedance 2.0 Uncensored", "video", spicy("older", "closed", 60000)),
  m("seedance-2.0-fast-spicy", "Seedance 2.0 Fast Uncensored", "video", spicy("older", "closed", 50000)),
  m("vidu-q3-spicy", "Vidu Q3 Uncensored", "video", spicy("standard", "closed", 35000)),
  m("flux-lora-trainer", "Flux Character Training", "image", img("older", "open", { ops: ["lora-train"] })),
  m("z-image-lora-trainer", "Z-Image Character Training", "image", img("best", "open", { ops: ["lora-train"] })),
  m("qwen-image-lora-trainer", "Qwen Character Training", "image", img("older", "open", { ops: ["lora-train"] })),
  m("flux-schnell-lora", "Flux Schnell + Character", "image", img("older", "open", { ops: ["generate"], cfg: true, lora: true })),
  m("flux-dev-lora-ultra-fast", "Flux Dev Fast + Character", "image", img("older", "open", { ops: ["generate"], cfg: true, lora: true })),
  m("z-image-turbo-lora", "Z-Image Turbo + Character", "image", img("best", "open", { ops: ["generate"], lora: true })),
  m("z-image-base-lora", "Z-Image + Character", "image", img("best", "open", { ops: ["generate"], lora: true })),
  m("qwen-image-lora", "Qwen Image + Character", "image", img("older", "open", { ops: ["generate"], lora: true })),
  m("qwen-image-edit", "Qwen Image Edit (no mask needed)", "image", img("older", "open", { ops: ["edit"], maskless: true })),
  m("infinitetalk-fast", "InfiniteTalk (photo avatar)", "video", { ops: ["lipsync"], lipsync_source: "image", ...noStart, tier: "standard", weights: "open" }),
  m("p-video-avatar", "P-Video Avatar (photo, fast)", "video", { ops: ["lipsync"], lipsync_source: "image", ...noStart, tier: "standard", weights: "closed" }),
  m("latentsync", "LatentSync (resync a clip)", "video", { ops: ["lipsync"], lipsync_source: "video", ...noStart, tier: "standard", weights: "open" }),
  m("lipsync-2", "Lipsync-2 (resync a clip)", "video", { ops: ["lipsync"], lipsync_source: "video", ...noStart, tier: "older", weights: "closed" }),
  m("qwen3-tts", "Qwen3 TTS (voices)", "audio", img("standard", "open", { ops: ["tts"] })),
  m("qwen3-tts-clone", "Qwen3 TTS Voice Clone", "audio", img("standard", "open", { ops: ["tts"] })),
  m("qwen3-tts-design", "Qwen3 TTS Voice Design", "audio", img("standard", "open", { ops: ["tts"] })),
  m("ace-step", "ACE-Step (fast)", "audio", img("older", "open", { ops: ["music"], credits: { base: 1200, per_s: 20 } })),
  m("ace-step-1.5", "ACE-Step 1.5", "audio", img("standard", "open", { ops: ["music"], lyrics: true, credits: { base: 1800, per_s: 30 } })),
  m("sonilo-music", "Sonilo Music", "audio", img("standard", "closed", { ops: ["music"], credits: { base: 15000, per_s: 250 } })),
  m("wan-2.2-spicy-extend", "Wan 2.2 Uncensored Extend", "video", { ops: ["extend"], adult: true, ...noStart, credits: { base: 15000, lora: 20000 }, tier: "older", weights: "open" }),
  m("ltx-2-extend", "LTX-2 Extend", "video", { ops: ["extend"], ...noStart, tier: "older", weights: "open" }),
  m("pixverse-extend", "Pixverse Extend (fast)", "video", { ops: ["extend"], ...noStart, tier: "standard", weights: "closed" }),
  m("wan-2.2-animate", "Wan 2.2 Animate", "video", { ops: ["motion"], ...noStart, tier: "standard", weights: "open" }),
  m("steady-dancer", "SteadyDancer", "video", { ops: ["motion"], ...noStart, tier: "standard", weights: "open" }),
  m("p-video-animate", "P-Video Animate (fast)", "video", { ops: ["motion"], ...noStart, tier: "standard", weights: "closed" }),
  m("dreamactor-v2", "DreamActor v2", "video", { ops: ["motion"], ...noStart, tier: "standard", weights: "closed" }),
];

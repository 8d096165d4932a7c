// The studio models: further cloud models run through the "studio"
// operation, each with its price formula, media inputs and default options.
// Prices are in US dollars per unit; 100,000 credits make a dollar.
import type { StudioModel, StudioPrice } from "./types";

type Extra = Partial<Pick<StudioModel, "defaults" | "promptField" | "sourceModel" | "adult">>;
type Head = [label: string, kind: StudioModel["kind"], adult: boolean, tier: StudioModel["tier"], weights: StudioModel["weights"]];

const s = (id: string, head: Head, price: StudioPrice, inputs: Record<string, string> = {}, extra: Extra = {}): StudioModel => ({
  id,
  label: head[0],
  kind: head[1],
  adult: head[2],
  tier: head[3],
  weights: head[4],
  price,
  inputs,
  defaults: extra.defaults ?? {},
  ...(extra.promptField ? { promptField: extra.promptField } : {}),
  ...(extra.sourceModel ? { sourceModel: extra.sourceModel } : {}),
  schema: id,
});

const out = (rates: Record<string, number>, more: Partial<StudioPrice> = {}): StudioPrice => ({ mode: "output", rates, ...more });
const inp = (rates: Record<string, number>, more: Partial<StudioPrice> = {}): StudioPrice => ({ mode: "input", rates, ...more });
const flat = (rates: Record<string, number>, more: Partial<StudioPrice> = {}): StudioPrice => ({ mode: "flat", rates, ...more });
const chars = (rate: number): StudioPrice => ({ mode: "characters", rates: { default: rate } });
const upscale = (rates: Record<string, number>): StudioPrice => inp(rates, { resolutionField: "target_resolution", maxSeconds: 120 });

const IMG = { image: "source_path" };
const IMG_LAST = { image: "source_path", last_image: "last_image_path" };
const IMG_AUDIO = { image: "source_path", audio: "audio_path" };
const DUO = { image: "source_path", left_audio: "audio_path", right_audio: "audio2_path" };
const VID = { video: "video_path" };
const IMGS = { images: "image_paths" };
const REFS = { reference_images: "image_paths" };
const R480 = { defaults: { resolution: "480p" } };
const H3 = { "480p": 0.04, "540p": 0.06, "768p": 0.08, "1080p": 0.16 };
const WAN3 = { "480p": 0.05, "720p": 0.1, "1080p": 0.2 };
const WAN3_PRIME = { "480p": 0.075, "720p": 0.15, "1080p": 0.3 };
const LTX25 = { "720p": 0.1, "1080p": 0.14, "2k": 0.21, "4k": 0.33 };
const TALK = { "480p": 0.04, "720p": 0.08 };
const SPEECH = { promptField: "text" };

const ROWS: StudioModel[] = [
  s("open-video", ["OpenVideo", "video", true, "standard", "closed"], out({ "480p": 0.02, "720p": 0.04, "1080p": 0.06 }), IMG),
  s("open-video-lora", ["OpenVideo + Style LoRA", "video", true, "standard", "closed"], out({ "480p": 0.03, "720p": 0.05, "1080p": 0.07 }), IMG),
  s("mmaudio-v2", ["MMAudio v2", "video", false, "standard", "open"], out({ default: 0.001 }), VID, { defaults: { duration: 5 } }),
  s("hunyuan-video-foley", ["Hunyuan Video Foley", "video", false, "standard", "open"], flat({ default: 0.05 }), VID),
  s("infinitetalk", ["InfiniteTalk HQ", "video", false, "standard", "open"], inp({ "480p": 0.03, "720p": 0.06 }, { maxSeconds: 600 }), { ...IMG_AUDIO, mask_image: "mask_path" }),
  s("infinitetalk-multi", ["InfiniteTalk Duo", "video", false, "standard", "open"], inp({ "480p": 0.03, "720p": 0.06 }, { maxSeconds: 600 }), DUO),
  s("qwen-image-angles", ["Qwen Image • Multiple Angles", "image", false, "standard", "open"], flat({ default: 0.025 }), IMGS),
  s("minimax-h3-edit", ["MiniMax H3 • Image Edit", "image", false, "standard", "open"], flat({ "1k": 0.03, "2k": 0.09 }, { extraImage: 0.005 }), IMGS),
  s("scail-2", ["SCAIL 2 • Character Motion", "video", false, "standard", "open-family"], inp({ "480p": 0.04, "720p": 0.08 }, { maxSeconds: 120 }), { ...IMG, ...VID }, { defaults: { mode: "animate" } }),
  s("wan-ditto", ["Wan DITTO • Video Restyle", "video", false, "older", "open-family"], inp({ "480p": 0.04, "720p": 0.08 }, { maxSeconds: 120 }), VID),
  s("seedance-2.5", ["Seedance 2.5", "video", false, "best", "closed"], out({ "480p": 0.18, "720p": 0.36, "1080p": 0.9, "4k": 1.8 }), IMG_LAST, R480),
  s("minimax-h3", ["MiniMax H3", "video", false, "best", "open"], out(H3), IMG_LAST, R480),
  s("wan-3.0", ["Wan 3.0", "video", false, "best", "open-family"], out(WAN3), IMG_LAST, R480),
  s("wan-3.0-spicy", ["Wan 3.0 Uncensored", "video", true, "best", "open-family"], out(WAN3), IMG_LAST, R480),
  s("preset-chroma", ["Chroma", "image", true, "standard", "open"], flat({ default: 0.015 }), {}, { sourceModel: "chroma" }),
  s("preset-prefect-pony", ["Prefect Pony", "image", true, "standard", "open"], flat({ default: 0.015 }), {}, { sourceModel: "prefect-pony" }),
  s("preset-neta-lumina", ["Neta Lumina", "image", true, "standard", "open"], flat({ default: 0.01 }), {}, { sourceModel: "neta-lumina" }),
  s("preset-wan-2.2-spicy", ["Wan 2.2 Uncensored", "video", true, "older", "open"], out({ "480p": 0.03, "720p": 0.06 }), IMG, { sourceModel: "wan-2.2-spicy" }),
  s("preset-wan-2.7-spicy", ["Wan 2.7 Uncensored", "video", true, "standard", "open-family"], out({ "720p": 0.1, "1080p": 0.15 }), IMG_AUDIO, { sourceModel: "wan-2.7-spicy" }),
  s("preset-wan-2.2-spicy-extend", ["Wan 2.2 Uncensored Extend", "video", true, "older", "open"], out({ "480p": 0.03, "720p": 0.06 }), VID, { sourceModel: "wan-2.2-spicy-extend" }),
  s("preset-qwen3-tts", ["Qwen3 TTS", "audio", false, "standard", "open"], chars(0.005), {}, { ...SPEECH, sourceModel: "qwen3-tts" }),
  s("seedance-2.5-avatar", ["Seedance 2.5 Avatar", "video", false, "standard", "closed"], inp({ "480p": 0.22, "720p": 0.44 }, { minSeconds: 4, maxSeconds: 120 }), IMG_AUDIO, R480),
  s("longcat-avatar", ["LongCat Avatar", "video", false, "standard", "open-family"], inp(TALK, { maxSeconds: 120 }), IMG_AUDIO),
  s("longcat-avatar-multi", ["LongCat Avatar Duo", "video", false, "standard", "open-family"], inp(TALK, { maxSeconds: 120 }), DUO),
  s("lipsync-3-avatar", ["Lipsync 3 Avatar", "video", false, "standard", "closed"], inp({ default: 0.135 }, { maxSeconds: 120 }), IMG_AUDIO),
  s("heygen-twin", ["HeyGen Presenter", "video", false, "standard", "closed"], inp({ "720p": 0.12, "1080p": 0.12, "4k": 0.12 }, { maxSeconds: 120 }), { audio: "audio_path" }),
  s("seed-speech-tts", ["Seed Speech 2.0", "audio", false, "standard", "closed"], chars(0.006), {}, SPEECH),
  s("chatterbox-tts", ["Chatterbox", "audio", false, "standard", "open"], flat({ default: 0.03 }), { reference_audio: "audio_path" }, SPEECH),
  s("minimax-speech-hd", ["MiniMax Speech HD", "audio", false, "standard", "closed"], chars(0.01), {}, { ...SPEECH, defaults: { voice_id: "Wise_Woman" } }),
  s("minimax-speech-turbo", ["MiniMax Speech Turbo", "audio", false, "standard", "closed"], chars(0.006), {}, { ...SPEECH, defaults: { voice_id: "Wise_Woman" } }),
  s("eleven-v3", ["ElevenLabs v3", "audio", false, "standard", "closed"], chars(0.02), {}, SPEECH),
  s("inworld-tts", ["Inworld TTS", "audio", false, "standard", "closed"], chars(0.005), {}, SPEECH),
  s("minimax-music", ["MiniMax Music", "audio", false, "standard", "closed"], flat({ default: 0.15 })),
  s("mureka-song", ["Mureka Song", "audio", false, "standard", "closed"], flat({ default: 0.225 }), {}, { promptField: "lyrics" }),
  s("eleven-music", ["ElevenLabs Music", "audio", false, "standard", "closed"], out({ default: 0.0125 }, { durationField: "music_length_ms", unitDivisor: 1000, blockSeconds: 60 })),
  s("wan-3.0-prime", ["Wan 3.0 Prime", "video", false, "standard", "open-family"], out(WAN3_PRIME), IMG_LAST, R480),
  s("wan-3.0-prime-spicy", ["Wan 3.0 Prime Uncensored", "video", true, "standard", "open-family"], out(WAN3_PRIME), IMG_LAST, R480),
  s("seedance-2.5-turbo", ["Seedance 2.5 Turbo", "video", false, "standard", "closed"], out({ "720p": 0.2, "1080p": 0.22 }), IMG_LAST, { defaults: { resolution: "720p" } }),
  s("wan-2.2-animate-2", ["Wan 2.2 Animate 2", "video", false, "standard", "open-family"], inp(TALK, { maxSeconds: 120 }), { ...IMG, ...VID }),
  s("seedance-2.5-extend", ["Seedance 2.5 Extend", "video", false, "standard", "closed"], { mode: "both", rates: { "480p": 0.11, "720p": 0.22, "1080p": 0.55, "4k": 1.1 }, maxSeconds: 120 }, VID, R480),
  s("wan-3.0-extend", ["Wan 3.0 Extend", "video", false, "best", "open-family"], out(WAN3), { ...VID, last_image: "last_image_path" }, R480),
  s("seedream-5-edit", ["Seedream 5 Pro", "image", false, "best", "closed"], flat({ "1k": 0.045, "1.5k": 0.045, "2k": 0.09 }, { extraImage: 0.003 }), IMGS, { defaults: { resolution: "1k" } }),
  s("qwen-image-3-edit", ["Qwen Image 3.0", "image", false, "standard", "open-family"], flat({ "1k": 0.033, "2k": 0.033 }, { extraImage: 0.003 }), IMGS, { defaults: { resolution: "1k" } }),
  s("flashvsr", ["FlashVSR", "video", false, "standard", "open"], upscale({ "720p": 0.012, "1080p": 0.018, "2k": 0.024, "4k": 0.032 }), VID),
  s("video-upscaler-pro", ["Upscaler Pro", "video", false, "standard", "closed"], upscale({ "720p": 0.02, "1080p": 0.04, "2k": 0.05, "4k": 0.07 }), VID),
  s("ultimate-video-upscaler", ["Ultimate Upscaler", "video", false, "standard", "closed"], upscale({ "720p": 0.02, "1080p": 0.03, "2k": 0.05, "4k": 0.08 }), VID),
  s("crystal-upscaler", ["Crystal 8K", "video", false, "standard", "closed"], inp({ default: 0.1 }, { perUnitField: "target_megapixels", maxSeconds: 120 }), VID),
  s("flux-3-upscale", ["FLUX 3 Upscale", "video", false, "best", "open-family"], inp({ default: 0.79 }, { maxSeconds: 120 }), VID),
  s("video-upscaler", ["Video Upscaler", "video", false, "standard", "closed"], upscale({ "720p": 0.005, "1080p": 0.005, "2k": 0.01, "4k": 0.02 }), VID),
  s("z-image", ["Z-Image Base", "image", true, "best", "open"], flat({ default: 0.01 })),
  s("nucleus-image", ["Nucleus", "image", true, "standard", "open-family"], flat({ default: 0.01 }, { perUnitField: "num_images" })),
  s("jib-mix-qwen", ["JibMix Qwen", "image", true, "standard", "open-family"], flat({ default: 0.02 })),
  s("wan-2.2-realism", ["Wan 2.2 Realism", "image", true, "older", "open-family"], flat({ default: 0.025 })),
  s("qwen-image-2.1", ["Qwen Image 2.1", "image", false, "standard", "open"], flat({ "1k": 0.02, "1.5k": 0.04, "2k": 0.08 })),
  s("qwen-image-2.1-edit", ["Qwen Image 2.1", "image", false, "best", "open"], flat({ "1k": 0.03, "1.5k": 0.06, "2k": 0.12 }, { extraImage: 0.02 }), IMGS),
  s("ltx-2.5-t2v", ["LTX 2.5", "video", false, "best", "open"], out(LTX25)),
  s("ltx-2.5-i2v", ["LTX 2.5", "video", false, "best", "open"], out(LTX25), IMG_LAST),
  s("minimax-h3-t2v", ["MiniMax H3", "video", false, "best", "open"], out(H3), {}, R480),
  s("minimax-h3-ref", ["MiniMax H3 • Reference", "video", false, "best", "open"], out({ "480p": 0.057, "540p": 0.082, "768p": 0.107, "1080p": 0.207 }, { extraImage: 0.02 }), REFS, R480),
  s("minimax-h3-video-edit", ["MiniMax H3 • Video Edit", "video", false, "best", "open"], { mode: "inout", rates: { "480p": 0.1, "540p": 0.15, "768p": 0.2, "1080p": 0.4 }, maxSeconds: 15 }, VID, R480),
  s("wan-3.0-ref", ["Wan 3.0 • Reference", "video", false, "best", "open-family"], out(WAN3), REFS, R480),
];

export const STUDIO_MODELS: Readonly<Record<string, StudioModel>> = Object.fromEntries(ROWS.map((row) => [row.id, row]));

export const CREDITS_PER_DOLLAR = 100_000;

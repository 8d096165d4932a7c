// The built-in Create presets (fixed chains of studio steps), the clip
// lengths of classic video models, and the prompt notes shown beside a model.
import { cloudModelById } from "./catalogue/selection";
import { STUDIO_MODELS } from "./catalogue/studio_models";
import type { JobKind } from "./jobs";

export interface PresetStep {
  model: string;
  kind: JobKind;
  op: "studio";
  title: string;
  role: string;
  models?: string[];
}

export interface CreatePreset {
  id: string;
  title: string;
  summary: string;
  category: string;
  adult: boolean;
  accent: string;
  steps: PresetStep[];
  note?: string;
}

const step = (title: string, role: string, model: string, models?: string[]): PresetStep => ({
  model,
  kind: STUDIO_MODELS[model]?.kind ?? "image",
  op: "studio",
  title,
  role,
  ...(models ? { models } : {}),
});
const HORROR_IMAGES = ["preset-chroma", "z-image", "nucleus-image", "jib-mix-qwen", "wan-2.2-realism"];

export const CREATE_PRESETS: readonly CreatePreset[] = [
  {
    id: "spicy-character", title: "Uncensored Character Clip", category: "Character", adult: true, accent: "rose",
    summary: "Create a character, animate the scene, then add sound.",
    steps: [step("Create the image", "image", "preset-prefect-pony"), step("Bring it to life", "animate", "preset-wan-2.2-spicy"), step("Add a soundtrack", "soundtrack", "mmaudio-v2")],
  },
  {
    id: "horror-creature", title: "Horror Creature", category: "Horror", adult: true, accent: "emerald",
    summary: "From creature concept to a cinematic clip with native audio.",
    steps: [step("Create the image", "image", "preset-chroma", HORROR_IMAGES), step("Animate with native audio", "animate", "open-video")],
  },
  {
    id: "horror-negative", title: "Horror • More Control", category: "Horror", adult: true, accent: "emerald",
    summary: "Shape the atmosphere and exclude unwanted details with a negative prompt.",
    steps: [step("Create the image", "image", "preset-chroma", HORROR_IMAGES), step("Bring it to life", "animate", "preset-wan-2.7-spicy")],
  },
  {
    id: "spicy-anime", title: "Uncensored Anime", category: "Character", adult: true, accent: "rose",
    summary: "Illustrate an anime scene, add motion and finish with sound.",
    steps: [step("Create the image", "image", "preset-neta-lumina"), step("Bring it to life", "animate", "preset-wan-2.2-spicy"), step("Add a soundtrack", "soundtrack", "mmaudio-v2")],
  },
  {
    id: "your-character", title: "Your Character • OpenVideo", category: "Character", adult: true, accent: "rose",
    summary: "Animate a character reference with native audio and style controls.",
    note: "OpenVideo accepts curated style LoRAs. It does not accept your trained Dudoziruz Uroved weights. Use an image of your character as the reference.",
    steps: [step("Animate your reference", "animate", "open-video-lora")],
  },
  {
    id: "long-spicy-cut", title: "Long Uncensored Cut", category: "Video", adult: true, accent: "rose",
    summary: "Continue a clip from your gallery into the next scene.",
    steps: [step("Continue your clip", "extend", "preset-wan-2.2-spicy-extend")],
  },
  {
    id: "talking-avatar", title: "Talking Avatar", category: "Character", adult: false, accent: "violet",
    summary: "Write the words, create a voice and bring your portrait to life.",
    steps: [step("Create the voice", "speech", "preset-qwen3-tts"), step("Animate the speaker", "talking", "infinitetalk")],
  },
  {
    id: "two-speakers", title: "Two-Character Dialogue", category: "Character", adult: false, accent: "violet",
    summary: "One image, two voices. Choose who speaks first.",
    steps: [step("Direct the conversation", "duo", "infinitetalk-multi")],
  },
  {
    id: "product-360", title: "Product 360° Views", category: "Product", adult: false, accent: "amber",
    summary: "Explore your product from new camera angles.",
    note: "Each run creates one still image from the selected angle, not a rotating video.",
    steps: [step("Choose the camera angle", "angles", "qwen-image-angles")],
  },
  {
    id: "product-scene", title: "Product in a Scene", category: "Product", adult: false, accent: "amber",
    summary: "Keep your product. Reimagine the setting.",
    steps: [step("Set the scene", "edit", "minimax-h3-edit")],
  },
  {
    id: "animate-character", title: "Animate a Character", category: "Character", adult: false, accent: "violet",
    summary: "Transfer movement from a reference video to your character.",
    steps: [step("Transfer the movement", "motion", "scail-2")],
  },
  {
    id: "restyle-video", title: "Restyle a Video", category: "Video", adult: false, accent: "sky",
    summary: "Give an existing clip a completely different visual style.",
    steps: [step("Choose your style", "restyle", "wan-ditto")],
  },
  {
    id: "sharpen-4k", title: "Sharpen to 4K", category: "Video", adult: false, accent: "sky",
    summary: "Make a finished clip sharp. Up to 4K, or 8K on Crystal.",
    steps: [step("Sharpen your clip", "upscale", "flashvsr")],
  },
  {
    id: "song-from-words", title: "Song from Words", category: "Audio", adult: false, accent: "violet",
    summary: "Describe a song and get a finished track with vocals.",
    steps: [step("Write the song", "music", "minimax-music")],
  },
  {
    id: "presenter-script", title: "Presenter Reads Your Script", category: "Character", adult: false, accent: "violet",
    summary: "Write the words. A presenter says them on camera.",
    steps: [step("Create the voice", "speech", "preset-qwen3-tts"), step("Pick your presenter", "presenter", "heygen-twin")],
  },
];

export const CLIP_LENGTHS: Readonly<Record<string, readonly number[]>> = {
  "wan-2.2-720p": [5, 8],
  "wan-2.2-fast": [5],
  "ltx-2": [5, 8],
  "hunyuan-video": [5, 8],
  "ltx-2.3": [5, 8],
  "wan-2.2-spicy": [5],
  "ltx-2.3-spicy": [5],
  "wan-2.6-spicy": [5, 10, 15],
  "wan-2.7-spicy": [5, 10, 15],
  "minimax-h3-spicy": [5],
  "seedance-1.5-pro-spicy": [5],
  "seedance-2.5-spicy": [5],
  "seedance-2.0-spicy": [5],
  "seedance-2.0-fast-spicy": [5],
  "vidu-q3-spicy": [5],
};

const notes = (ids: string[], note: string) => ids.map((id) => [id, note] as const);
export const PROMPT_NOTES: Readonly<Record<string, string>> = Object.fromEntries([
  ...notes(["preset-chroma", "chroma"], "Reads full sentences. Can do photoreal and illustration. For photos, write it: start the prompt with \"photorealistic\" and describe the camera, the light and the lens."),
  ...notes(["preset-prefect-pony", "prefect-pony"], "Reads comma separated tags, not sentences. Start with score_9, score_8_up. Illustration, not photo."),
  ...notes(["preset-neta-lumina", "neta-lumina"], "Anime and illustration. Short comma separated tags work better than long sentences."),
  ...notes(["z-image"], "Reads full sentences and holds a photoreal scene. Name the room, the light and the lens."),
  ...notes(["nucleus-image"], "Reads full sentences. Has a negative prompt: write there what must not appear."),
  ...notes(["jib-mix-qwen"], "Reads full sentences. Warm, filmic skin. Name the light source and the camera."),
  ...notes(["wan-2.2-realism"], "Reads full sentences. The most cinematic of the four. Describe the shot like a film still."),
  ...notes(
    ["open-video", "open-video-lora", "preset-wan-2.2-spicy", "preset-wan-2.7-spicy", "wan-3.0", "wan-3.0-spicy", "wan-3.0-prime", "wan-3.0-prime-spicy", "seedance-2.5-turbo"],
    "Describe the movement, not the mood. Say what moves and how.",
  ),
  ...notes(["longcat-avatar"], "A good talking head at a low price. Start here."),
  ...notes(["lipsync-3-avatar"], "Sharp lip sync that keeps the rest of the photo still."),
  ...notes(["seedance-2.5-avatar"], "The most lifelike talking head we have, and by far the dearest."),
  ...notes(["heygen-twin"], "No photo of your own. Pick a presenter, they read your track."),
  ...notes(["infinitetalk-multi"], "One picture, two voices. Left speaks first unless you say otherwise."),
  ...notes(["longcat-avatar-multi"], "One picture, two voices, at a quarter of the InfiniteTalk price."),
  ...notes(["seed-speech-tts"], "Forty voices across ten languages. Natural, and cheap."),
  ...notes(["minimax-speech-turbo"], "Fast and emotional. Voices: Wise_Woman, Friendly_Person, Deep_Voice_Man, Calm_Woman."),
  ...notes(["minimax-speech-hd"], "The Turbo voices at higher fidelity, for twice the price."),
  ...notes(["eleven-v3"], "The most expressive English voice. Costs the most per word."),
  ...notes(["inworld-tts"], "Sixty named voices, many languages, pick one from the list."),
  ...notes(["chatterbox-tts"], "Add a short recording and it speaks in that voice."),
  ...notes(["minimax-music"], "A whole song with vocals from one description."),
  ...notes(["mureka-song"], "You write the lyrics, it writes and sings the song."),
  ...notes(["eleven-music"], "Studio quality music. Billed per started minute, not per second."),
  ...notes(["wan-2.2-animate-2"], "Copies the movement of your clip onto your picture."),
  ...notes(["wan-3.0-extend"], "Continues your clip. You pay only for the added seconds."),
  ...notes(["seedance-2.5-extend"], "Continues your clip. You pay for the whole result, not just the new part."),
  ...notes(["seedream-5-edit"], "Say what to change in plain words. No mask needed."),
  ...notes(["qwen-image-3-edit"], "Say what to change in plain words. The cheapest of the three."),
  ...notes(["video-upscaler"], "The basic one and the cheapest. Reaches 4K."),
  ...notes(["flashvsr"], "Sharper than the basic one and still cheap. Reaches 4K."),
  ...notes(["video-upscaler-pro"], "Sharper than FlashVSR on soft or noisy footage. Reaches 4K."),
  ...notes(["ultimate-video-upscaler"], "A heavier rebuild for really rough footage. Reaches 4K."),
  ...notes(["crystal-upscaler"], "The only one that reaches 8K. Set 33 megapixels for 8K."),
  ...notes(["flux-3-upscale"], "Multiplies the size instead of aiming at a target. No fixed 4K."),
  ...notes(["ltx-2.5-t2v", "ltx-2.5-i2v"], "Makes a clip with sound. Longer clips and higher resolutions cost more."),
  ...notes(["minimax-h3-video-edit"], "Say what to change. The clip keeps its movement and timing."),
  ...notes(["minimax-h3-ref", "wan-3.0-ref"], "Your picture sets who is in the clip. Describe what they do."),
]);

export function promptNote(id: string): string | undefined {
  return PROMPT_NOTES[id];
}

// ---- clip lengths ----

export function clipLengths(id: string): number[] {
  const clip = cloudModelById(id)?.clip;
  if (clip?.durations?.length) return [...clip.durations];
  if (CLIP_LENGTHS[id]) return [...CLIP_LENGTHS[id]!];
  if (clip?.short !== undefined) return clip.long !== undefined ? [clip.short, clip.long] : [clip.short];
  return [];
}

export function lengthForFrames(lengths: readonly number[], frames: number, fps: number): number | undefined {
  if (!(fps > 0)) return lengths[0];
  const seconds = frames / fps;
  return lengths.includes(seconds) ? seconds : lengths[0];
}

export function snapClipSeconds(id: string, frames: number, fps: number): number {
  const lengths = clipLengths(id);
  const wanted = fps > 0 ? frames / fps : NaN;
  if (lengths.includes(wanted)) return wanted;
  const near = wanted >= 6.5 ? 8 : 5;
  if (wanted <= 8 && lengths.includes(near)) return near;
  return lengths[0] ?? 5;
}

export const LENGTHS_PENDING_TEXT = "This model's supported lengths are not available yet. Try again in a moment.";
export function unsupportedLengthText(lengths: readonly number[]): string {
  return `This model supports ${lengths.join(", ")} seconds in Velto AI. Select a supported length before generating.`;
}

/** Checks a clip's length against the model's; answers the failure text, or nothing when it is fine. */
export function checkClipLength(id: string, params: { frames?: unknown; fps?: unknown; duration?: unknown }): string | null {
  const lengths = clipLengths(id);
  const fail = () => (lengths.length ? unsupportedLengthText(lengths) : LENGTHS_PENDING_TEXT);
  const hasFrames = params.frames !== undefined && params.frames !== null;
  const hasFps = params.fps !== undefined && params.fps !== null;
  let length: number | undefined;
  if (hasFrames || hasFps) {
    const frames = hasFrames ? Number(params.frames) : 80;
    const fps = hasFps ? Number(params.fps) : 16;
    if (!Number.isFinite(frames) || !Number.isFinite(fps) || frames <= 0 || fps <= 0) return fail();
    const wanted = frames / fps;
    if (lengths.includes(wanted)) length = wanted;
    else if (wanted <= 8) length = wanted >= 6.5 ? 8 : 5;
    else return fail();
  }
  if (params.duration !== undefined && params.duration !== null) {
    const duration = Number(params.duration);
    if (typeof params.duration !== "number" || !lengths.includes(duration)) return fail();
    if (length !== undefined && length !== duration) return fail();
    length = duration;
  }
  if (length === undefined) length = lengths[0];
  return length !== undefined && lengths.includes(length) ? null : fail();
}

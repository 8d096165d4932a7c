// The option schemas: one JSON schema per studio model and one per mode of a
// classic model. They drive the option controls, option validation and the
// price formulas (which read the resolution and duration fields).
import { STUDIO_MODELS } from "./studio_models";
import type { OptionSchema, SchemaProperty, StudioModel } from "./types";

type Props = Record<string, SchemaProperty>;

const text = (rows = 4, description?: string): SchemaProperty => ({
  type: "string",
  "x-ui-component": "textarea",
  "x-rows": rows,
  ...(description ? { description } : {}),
});
const pick = (values: unknown[], fallback: unknown = values[0], description?: string): SchemaProperty => ({
  type: typeof values[0] === "number" ? "integer" : "string",
  enum: values,
  default: fallback,
  "x-ui-component": "select",
  ...(description ? { description } : {}),
});
const range = (minimum: number, maximum: number, fallback: number, step = 1, integer = true): SchemaProperty => ({
  type: integer ? "integer" : "number",
  minimum,
  maximum,
  default: fallback,
  step,
  "x-ui-component": "slider",
});
const flag = (fallback: boolean, description?: string): SchemaProperty => ({
  type: "boolean",
  default: fallback,
  ...(description ? { description } : {}),
});
const media = (description: string): SchemaProperty => ({ type: "string", format: "uri", description });
const mediaList = (maxItems: number, description: string): SchemaProperty => ({
  type: "array",
  items: { type: "string", format: "uri" },
  minItems: 1,
  maxItems,
  description,
});
const SEED: SchemaProperty = { type: "integer", minimum: 0, maximum: 2147483647, description: "Fixed seed; leave empty for random." };
const NEGATIVE = text(2, "What must not appear.");
const SHOT = pick(["single", "multi"], "single", "One continuous shot, or several cuts.");
const AUDIO = flag(true, "Generate a matching soundtrack.");
const ASPECTS = pick(["1:1", "16:9", "9:16", "4:3", "3:4"], "16:9");
const IMAGE_SIZE: SchemaProperty = { type: "string", default: "1024*1024", description: "width*height in pixels" };

const MINIMAX_VOICES = ["Wise_Woman", "Friendly_Person", "Deep_Voice_Man", "Calm_Woman", "Inspirational_girl", "Lively_Girl", "Patient_Man", "Young_Knight", "Determined_Man", "Lovely_Girl", "Decent_Boy", "Imposing_Manner", "Elegant_Man", "Abbess", "Sweet_Girl_2", "Exuberant_Girl"];
const SEED_VOICES = ["Vivi", "Ethan", "Luna", "Marcus", "Sofia", "Kenji", "Amelie", "Lars", "Priya", "Diego"];
const ELEVEN_VOICES = ["Rachel", "Adam", "Bella", "Antoni", "Elli", "Josh", "Arnold", "Domi", "Sam"];
const INWORLD_VOICES = ["Ashley", "Dennis", "Alex", "Craig", "Deborah", "Edward", "Elizabeth", "Julia", "Mark", "Olivia", "Priya", "Ronald", "Sarah", "Theodore", "Timothy", "Wendy"];
const LANGUAGES = ["auto", "en", "zh", "ja", "ko", "es", "fr", "de", "it", "pt", "ru"];
const PRESENTERS = ["anna_office", "marcus_studio", "lena_casual", "david_suit", "mia_newsroom", "tom_outdoor"];
const ANGLES = ["front", "front-left", "left", "back-left", "back", "back-right", "right", "front-right", "top", "low"];

/** Models whose prompt field is optional; upscalers have none. */
const PROMPT_OPTIONAL = new Set([
  "mmaudio-v2", "hunyuan-video-foley", "infinitetalk", "infinitetalk-multi", "longcat-avatar", "longcat-avatar-multi",
  "lipsync-3-avatar", "seedance-2.5-avatar", "heygen-twin", "scail-2", "wan-2.2-animate-2", "qwen-image-angles",
]);
const NO_PROMPT = new Set(["video-upscaler", "flashvsr", "video-upscaler-pro", "ultimate-video-upscaler", "crystal-upscaler", "flux-3-upscale"]);
/** Input fields that may be left out. */
const OPTIONAL_INPUTS = new Set(["last_image", "mask_image", "reference_images", "reference_audio"]);
const OPTIONAL_INPUT_OF: Record<string, string[]> = { "preset-wan-2.7-spicy": ["audio"] };
const LIST_SIZES: Record<string, number> = {
  "qwen-image-angles": 1,
  "minimax-h3-edit": 5,
  "seedream-5-edit": 10,
  "qwen-image-3-edit": 3,
  "qwen-image-2.1-edit": 3,
  "minimax-h3-ref": 4,
  "wan-3.0-ref": 3,
};
const INPUT_TEXT: Record<string, string> = {
  image: "Start image",
  last_image: "End image",
  audio: "Voice or sound track",
  left_audio: "Left speaker's voice",
  right_audio: "Right speaker's voice",
  video: "Video clip",
  mask_image: "Mask of the speaking face",
  reference_audio: "Reference voice",
};

const DURATIONS: Record<string, number[]> = {
  "open-video": [5, 10],
  "open-video-lora": [5, 10],
  "seedance-2.5": [5, 10],
  "seedance-2.5-turbo": [5, 10],
  "seedance-2.5-extend": [5, 10],
  "minimax-h3": [6, 10],
  "minimax-h3-t2v": [6, 10],
  "minimax-h3-ref": [6, 10],
  "preset-wan-2.2-spicy": [5],
  "preset-wan-2.2-spicy-extend": [5],
  "preset-wan-2.7-spicy": [5, 10, 15],
  "ltx-2.5-t2v": [6, 8, 10],
  "ltx-2.5-i2v": [6, 8, 10],
};

/** Further options of each model, beyond prompt, inputs, resolution and length. */
const EXTRA: Record<string, Props> = {
  "open-video": { negative_prompt: NEGATIVE, generate_audio: AUDIO, seed: SEED },
  "open-video-lora": { style: pick(["none", "cinematic", "anime", "film-noir", "claymation"], "none"), lora_scale: range(0, 1.5, 0.8, 0.05, false), generate_audio: AUDIO, seed: SEED },
  "mmaudio-v2": { negative_prompt: NEGATIVE, seed: SEED },
  "hunyuan-video-foley": { negative_prompt: NEGATIVE },
  infinitetalk: { seed: SEED },
  "infinitetalk-multi": { order: pick(["meanwhile", "left_right"], "meanwhile", "Speak at the same time, or left first, then right."), seed: SEED },
  "longcat-avatar-multi": { order: pick(["meanwhile", "left_right"], "meanwhile", "Speak at the same time, or left first, then right.") },
  "qwen-image-angles": { camera_angle: pick(ANGLES, "front-left"), zoom: range(0.5, 2, 1, 0.1, false) },
  "minimax-h3-edit": { aspect_ratio: pick(["match_input", "1:1", "16:9", "9:16", "4:3", "3:4"], "match_input") },
  "scail-2": { mode: pick(["animate", "replace"], "animate") },
  "wan-ditto": { strength: range(0.1, 1, 0.7, 0.05, false) },
  "seedance-2.5": { shot_type: SHOT, generate_audio: AUDIO, seed: SEED },
  "minimax-h3": { prompt_optimizer: flag(true) },
  "wan-3.0": { negative_prompt: NEGATIVE, shot_type: SHOT, generate_audio: AUDIO, seed: SEED },
  "wan-3.0-spicy": { negative_prompt: NEGATIVE, shot_type: SHOT, generate_audio: AUDIO, seed: SEED },
  "preset-chroma": { negative_prompt: NEGATIVE, size: IMAGE_SIZE, seed: SEED },
  "preset-prefect-pony": { negative_prompt: NEGATIVE, size: IMAGE_SIZE, seed: SEED },
  "preset-neta-lumina": { negative_prompt: NEGATIVE, size: IMAGE_SIZE, seed: SEED },
  "preset-wan-2.2-spicy": { negative_prompt: NEGATIVE, seed: SEED },
  "preset-wan-2.7-spicy": { negative_prompt: NEGATIVE, shot_type: SHOT, seed: SEED },
  "preset-wan-2.2-spicy-extend": { negative_prompt: NEGATIVE, seed: SEED },
  "preset-qwen3-tts": { voice: pick(["Serena", "Vivian", "Ryan", "Aiden", "Dylan", "Eric", "Sohee", "Ono_Anna", "Uncle_Fu"], "Serena"), language: pick(LANGUAGES, "auto") },
  "seedance-2.5-avatar": { seed: SEED },
  "heygen-twin": { avatar_id: pick(PRESENTERS, PRESENTERS[0]) },
  "seed-speech-tts": { voice: pick(SEED_VOICES, SEED_VOICES[0]), language: pick(LANGUAGES, "auto"), speed: range(0.5, 2, 1, 0.1, false) },
  "chatterbox-tts": { exaggeration: range(0.25, 2, 0.5, 0.05, false), seed: SEED },
  "minimax-speech-hd": { voice_id: pick(MINIMAX_VOICES, "Wise_Woman"), emotion: pick(["auto", "happy", "sad", "angry", "calm", "surprised"], "auto"), speed: range(0.5, 2, 1, 0.1, false) },
  "minimax-speech-turbo": { voice_id: pick(MINIMAX_VOICES, "Wise_Woman"), emotion: pick(["auto", "happy", "sad", "angry", "calm", "surprised"], "auto"), speed: range(0.5, 2, 1, 0.1, false) },
  "eleven-v3": { voice: pick(ELEVEN_VOICES, "Rachel"), stability: range(0, 1, 0.5, 0.05, false) },
  "inworld-tts": { voice: pick(INWORLD_VOICES, "Ashley"), language: pick(LANGUAGES, "auto") },
  "minimax-music": { lyrics: text(8, "The words to sing; leave empty for an instrumental.") },
  "mureka-song": { prompt: text(2, "Style, mood and instruments.") },
  "eleven-music": { force_instrumental: flag(false, "No vocals.") },
  "wan-3.0-prime": { negative_prompt: NEGATIVE, shot_type: SHOT, generate_audio: AUDIO, seed: SEED },
  "wan-3.0-prime-spicy": { negative_prompt: NEGATIVE, shot_type: SHOT, generate_audio: AUDIO, seed: SEED },
  "seedance-2.5-turbo": { shot_type: SHOT, generate_audio: AUDIO, seed: SEED },
  "wan-2.2-animate-2": { mode: pick(["animate", "replace"], "animate") },
  "seedance-2.5-extend": { generate_audio: AUDIO, seed: SEED },
  "wan-3.0-extend": { negative_prompt: NEGATIVE, generate_audio: AUDIO, seed: SEED },
  "seedream-5-edit": { aspect_ratio: pick(["match_input", "1:1", "16:9", "9:16", "4:3", "3:4"], "match_input") },
  "qwen-image-3-edit": { seed: SEED },
  "crystal-upscaler": { target_megapixels: range(1, 40, 8, 1) },
  "flux-3-upscale": { scale: pick([2, 4], 2, "Multiply the size.") },
  "z-image": { negative_prompt: NEGATIVE, size: IMAGE_SIZE, seed: SEED },
  "nucleus-image": { negative_prompt: NEGATIVE, size: IMAGE_SIZE, num_images: range(1, 4, 1), seed: SEED },
  "jib-mix-qwen": { size: IMAGE_SIZE, seed: SEED },
  "wan-2.2-realism": { negative_prompt: NEGATIVE, size: IMAGE_SIZE, seed: SEED },
  "qwen-image-2.1": { aspect_ratio: ASPECTS, negative_prompt: NEGATIVE, seed: SEED },
  "qwen-image-2.1-edit": { negative_prompt: NEGATIVE, seed: SEED },
  "ltx-2.5-t2v": { aspect_ratio: pick(["16:9", "9:16"], "16:9"), generate_audio: AUDIO, seed: SEED },
  "ltx-2.5-i2v": { generate_audio: AUDIO, seed: SEED },
  "minimax-h3-t2v": { aspect_ratio: pick(["16:9", "9:16", "1:1"], "16:9"), prompt_optimizer: flag(true) },
  "minimax-h3-ref": { aspect_ratio: pick(["16:9", "9:16", "1:1"], "16:9") },
  "minimax-h3-video-edit": { prompt_optimizer: flag(true) },
  "wan-3.0-ref": { aspect_ratio: pick(["16:9", "9:16", "1:1"], "16:9"), negative_prompt: NEGATIVE, seed: SEED },
};

function studioSchemaOf(model: StudioModel): OptionSchema {
  const properties: Props = {};
  const required: string[] = [];
  const promptField = model.promptField ?? "prompt";
  if (!NO_PROMPT.has(model.id)) {
    properties[promptField] = text(promptField === "lyrics" ? 8 : 4);
    if (!PROMPT_OPTIONAL.has(model.id)) required.push(promptField);
  }
  for (const field of Object.keys(model.inputs)) {
    properties[field] = model.inputs[field] === "image_paths"
      ? mediaList(LIST_SIZES[model.id] ?? 1, field === "images" ? "Images" : "Reference images")
      : media(INPUT_TEXT[field] ?? field);
    if (!OPTIONAL_INPUTS.has(field) && !OPTIONAL_INPUT_OF[model.id]?.includes(field)) required.push(field);
  }
  const rates = Object.keys(model.price.rates).filter((key) => key !== "default");
  if (rates.length) {
    const field = model.price.resolutionField ?? "resolution";
    properties[field] = pick(rates, model.defaults[field] ?? rates[0]);
  }
  const durationField = model.price.durationField ?? "duration";
  if (model.id === "eleven-music") {
    properties[durationField] = range(10_000, 300_000, 30_000, 1000);
  } else if (model.id === "mmaudio-v2") {
    properties[durationField] = range(1, 30, 5, 1, false);
  } else if (DURATIONS[model.id]) {
    properties[durationField] = pick(DURATIONS[model.id]!, DURATIONS[model.id]![0]);
  } else if (model.price.mode === "output" && model.kind === "video") {
    properties[durationField] = pick([5, 10], 5);
  }
  Object.assign(properties, EXTRA[model.id] ?? {});
  return { type: "object", additionalProperties: false, properties, required, "x-order-properties": Object.keys(properties) };
}

// Classic models' schemas by mode: t2 (from text), i2 (from an image), and
// t2Lora / i2Lora (with a trained character).
function classicSchema(props: Props, required: string[] = ["prompt"]): OptionSchema {
  const properties: Props = { prompt: text(), ...props };
  return { type: "object", additionalProperties: false, properties, required, "x-order-properties": Object.keys(properties) };
}
const IMAGE_T2: Props = { width: range(256, 2048, 1024, 16), height: range(256, 2048, 1024, 16), seed: SEED };
const CFG: Props = { cfg: range(1, 20, 7, 0.5, false), steps: range(1, 50, 20) };
const imageT2 = (more: Props = {}) => classicSchema({ ...IMAGE_T2, ...more });
const loraT2 = (more: Props = {}) => classicSchema({ ...IMAGE_T2, lora_scale: range(0, 1.5, 1, 0.05, false), ...more });
const videoT2 = (more: Props = {}) => classicSchema({ aspect_ratio: pick(["16:9", "9:16"], "16:9"), seed: SEED, ...more });
const videoI2 = (more: Props = {}) => classicSchema({ image: media("Start image"), seed: SEED, ...more }, ["prompt", "image"]);

const CLASSIC_SCHEMAS: Record<string, OptionSchema> = {
  "flux-schnell-t2": imageT2(CFG),
  "flux-dev-t2": imageT2(CFG),
  "flux-dev-i2": classicSchema({ image: media("Source image"), ...CFG, denoise: range(0, 1, 0.7, 0.05, false) }, ["prompt", "image"]),
  "flux-2-dev-t2": imageT2(),
  "qwen-image-t2": imageT2({ negative_prompt: NEGATIVE }),
  "hidream-t2": imageT2({ negative_prompt: NEGATIVE }),
  "hunyuan-image-t2": imageT2({ negative_prompt: NEGATIVE }),
  "z-image-turbo-t2": imageT2(),
  "chroma-t2": imageT2({ negative_prompt: NEGATIVE }),
  "prefect-pony-t2": imageT2({ negative_prompt: NEGATIVE }),
  "neta-lumina-t2": imageT2({ negative_prompt: NEGATIVE }),
  "qwen-image-edit-i2": classicSchema({ image: media("Source image"), seed: SEED }, ["prompt", "image"]),
  "flux-schnell-lora-t2Lora": loraT2(CFG),
  "flux-dev-lora-ultra-fast-t2Lora": loraT2(CFG),
  "z-image-turbo-lora-t2Lora": loraT2(),
  "z-image-base-lora-t2Lora": loraT2({ negative_prompt: NEGATIVE }),
  "qwen-image-lora-t2Lora": loraT2({ negative_prompt: NEGATIVE }),
  "wan-2.2-720p-t2": videoT2({ negative_prompt: NEGATIVE }),
  "wan-2.2-720p-i2": videoI2({ negative_prompt: NEGATIVE }),
  "wan-2.2-fast-t2": videoT2({ negative_prompt: NEGATIVE }),
  "wan-2.2-fast-i2": videoI2({ negative_prompt: NEGATIVE }),
  "ltx-2-t2": videoT2({ generate_audio: AUDIO }),
  "ltx-2-i2": videoI2({ generate_audio: AUDIO }),
  "ltx-2-t2Lora": videoT2({ generate_audio: AUDIO, lora_scale: range(0, 1.5, 1, 0.05, false) }),
  "ltx-2-i2Lora": videoI2({ generate_audio: AUDIO, lora_scale: range(0, 1.5, 1, 0.05, false) }),
  "hunyuan-video-t2": videoT2({ negative_prompt: NEGATIVE }),
  "hunyuan-video-i2": videoI2({ negative_prompt: NEGATIVE }),
  "ltx-2.3-t2": videoT2({ generate_audio: AUDIO }),
  "ltx-2.3-i2": videoI2({ generate_audio: AUDIO }),
  "ltx-2.3-t2Lora": videoT2({ generate_audio: AUDIO, lora_scale: range(0, 1.5, 1, 0.05, false) }),
  "ltx-2.3-i2Lora": videoI2({ generate_audio: AUDIO, lora_scale: range(0, 1.5, 1, 0.05, false) }),
  "wan-2.2-spicy-i2": videoI2({ negative_prompt: NEGATIVE }),
  "wan-2.2-spicy-i2Lora": videoI2({ negative_prompt: NEGATIVE, lora_scale: range(0, 1.5, 1, 0.05, false) }),
  "ltx-2.3-spicy-i2": videoI2({ generate_audio: AUDIO }),
  "ltx-2.3-spicy-i2Lora": videoI2({ generate_audio: AUDIO, lora_scale: range(0, 1.5, 1, 0.05, false) }),
  "wan-2.6-spicy-i2": videoI2({ negative_prompt: NEGATIVE, shot_type: SHOT, audio: media("Sound track") }),
  "wan-2.7-spicy-i2": videoI2({ negative_prompt: NEGATIVE, shot_type: SHOT, audio: media("Sound track") }),
  "minimax-h3-spicy-i2": videoI2({ prompt_optimizer: flag(true) }),
  "seedance-1.5-pro-spicy-i2": videoI2({ generate_audio: AUDIO }),
  "seedance-2.5-spicy-i2": videoI2({ shot_type: SHOT, generate_audio: AUDIO }),
  "seedance-2.0-spicy-i2": videoI2({ shot_type: SHOT, generate_audio: AUDIO }),
  "seedance-2.0-fast-spicy-i2": videoI2({ generate_audio: AUDIO }),
  "vidu-q3-spicy-i2": videoI2({ generate_audio: AUDIO }),
};

/** Each classic model's schema names by mode. */
export const CLASSIC_SCHEMA_NAMES: Readonly<Record<string, Partial<Record<"t2" | "i2" | "t2Lora" | "i2Lora", string>>>> = (() => {
  const names: Record<string, Partial<Record<"t2" | "i2" | "t2Lora" | "i2Lora", string>>> = {};
  for (const key of Object.keys(CLASSIC_SCHEMAS)) {
    const match = /^(.*)-(t2|i2|t2Lora|i2Lora)$/.exec(key);
    if (!match) continue;
    (names[match[1]!] ??= {})[match[2] as "t2"] = key;
  }
  return names;
})();

export const OPTION_SCHEMAS: Readonly<Record<string, OptionSchema>> = {
  ...Object.fromEntries(Object.values(STUDIO_MODELS).map((model) => [model.schema, studioSchemaOf(model)])),
  ...CLASSIC_SCHEMAS,
};

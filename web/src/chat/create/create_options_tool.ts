// The chat tool create_options: a free, read-only description of what can
// be made (intents, presets, models, options, prices) and of the handles of
// the inputs this chat can use. It never throws.
import { cloudModelById } from "../../cloud/catalogue/selection";
import { lengthPrice, runCredits } from "../../cloud/catalogue/prices";
import { isStudioModel, promptFieldOf, studioModel, studioSchema } from "../../cloud/catalogue/studio";
import type { SchemaProperty } from "../../cloud/catalogue/types";
import {
  FIXED_MODEL_INTENTS,
  ORDER_INTENTS,
  KEEP_MS,
  createOptionsSchema,
  findPreset,
  intentChoices,
  intentInputs,
  presetsFor,
  speechChoices,
  stepOptionsSchema,
  stepPlan,
  type HandleContext,
  type OptionsSchema,
} from "../../cloud/orders";
import { clipLengths, promptNote } from "../../cloud/presets";
import { requiredModelInputs, studioCreditsOrDefault, type RoleModel } from "../../cloud/roles";
import { checkFields, isPlainObject, readText } from "./tool_args";
import type { CreateToolEnv } from "./tool_env";

export const INTENT_DESCRIPTIONS: Readonly<Record<string, string>> = {
  image: "text to image",
  edit: "change an image by instruction, no mask",
  removebg: "cut out the subject",
  upscale: "sharpen and enlarge an image",
  eraser: "needs a mask, not available in chat",
  character: "train a character from photos, or create images with a trained one",
  video: "text to clip",
  animate: "image to clip",
  extend: "continue a clip",
  video_upscale: "sharpen a clip",
  lipsync: "a portrait speaks a voice track",
  motion: "movement of a clip onto a character image",
  music: "a track from a description",
};

export const ERASER_TEXT =
  'Erase needs a painted mask, which a chat cannot draw. Use intent "edit" and describe what to remove, or erase it by hand in the Create tab.';

const en = (value: number) => Math.ceil(value).toLocaleString("en-US");
const short = (text: string) => {
  const clean = text.replace(/\s+/g, " ").trim();
  return clean.length > 40 ? `${clean.slice(0, 37)}...` : clean;
};
const shortId = (id: string) => id.slice(0, 8);

/** The handle lines: results, gallery entries and attachments this chat can name. */
export function handleLines(context: HandleContext): string[] {
  const fresh = (createdAt: number) => context.now - createdAt <= KEEP_MS;
  const results = context.results.filter((result) => fresh(result.createdAt)).sort((a, b) => b.createdAt - a.createdAt).slice(0, 8);
  const resultJobs = new Set(context.results.map((result) => result.jobId));
  const gallery = context.gallery.filter((entry) => entry.remoteUrl && entry.jobId && fresh(entry.createdAt) && !resultJobs.has(entry.jobId)).slice(0, 8);
  const attachments = context.attachments.filter((item) => (item.kind === "image" ? !!item.base64 : !!item.file)).slice(-8);
  const lines: string[] = [];
  if (results.length) {
    lines.push(`Results of this chat: ${results.map((r) => `job:${shortId(r.jobId)} ${r.kind} "${short(r.title ?? "")}"`).join("; ")}`);
  }
  if (gallery.length) lines.push(`Gallery: ${gallery.map((g) => `gal:${shortId(g.jobId ?? g.id)} ${g.kind} "${short(g.title ?? "")}"`).join("; ")}`);
  if (attachments.length) {
    lines.push(`Attachments: ${attachments.map((a) => `att:${shortId(a.messageId)}:${a.index} ${a.kind} "${short(a.name)}"`).join("; ")}`);
  }
  return lines.length ? lines : ["No results, gallery entries or attachments yet."];
}

function hasUsableHandle(context: HandleContext): boolean {
  return handleLines(context)[0] !== "No results, gallery entries or attachments yet.";
}

function inputNames(names: string[]): string {
  return names.length ? names.map((name) => (name === "photos" ? "photos (4-30)" : name)).join(", ") : "none";
}

function range(entry: SchemaProperty | undefined, scale = 1): string | null {
  if (!entry) return null;
  if (entry.enum?.length) return entry.enum.map((value) => (typeof value === "number" ? value / scale : value)).join("/");
  if (entry.minimum !== undefined && entry.maximum !== undefined) return `${entry.minimum / scale}-${entry.maximum / scale}`;
  return null;
}

function studioFeatures(id: string): string[] {
  const model = studioModel(id)!;
  const schema = studioSchema(id);
  const props = schema.properties;
  const required = new Set(schema.required);
  const params = Object.entries(model.inputs);
  const takes = (param: string) => params.some(([, p]) => p === param);
  const requiredParam = (param: string) => params.some(([field, p]) => p === param && required.has(field));
  const voices = params.filter(([, p]) => p.includes("audio")).length;
  const image = takes("source_path") || takes("image_paths");
  const features: string[] = [];
  if (model.kind === "video") {
    if (takes("video_path")) features.push("clip in");
    else if ((requiredParam("source_path") || requiredParam("image_paths")) && !voices) features.push("image start");
    if (!params.length) features.push("text start");
    if (takes("last_image_path")) features.push("optional end image");
    if (voices >= 2) features.push("two voice tracks on one image");
    else if (voices && image) features.push(requiredParam("audio_path") ? "photo + voice track" : "optional voice track");
    else if (voices) features.push("voice track, no photo needed");
    if (["enable_audio", "generate_audio", "generate_audio_switch", "save_audio"].some((field) => props[field])) features.push("sound included");
  } else if (model.kind === "image") {
    if (image) {
      const slots = Math.min(props[params.find(([, p]) => p === "image_paths")?.[0] ?? ""]?.maxItems ?? 1, 5);
      features.push(`edits ${slots > 1 ? `1-${slots} images` : "an image"}`);
    } else features.push("text start");
  } else {
    if (voices) features.push("clones a reference voice");
    if (promptFieldOf(id) === "lyrics" || props.lyrics) features.push("lyrics");
    if (props.is_instrumental || props.force_instrumental) features.push("instrumental possible");
  }
  const duration = range(props.duration) ?? range(props.music_length_ms, 1000);
  if (duration) features.push(`${duration} s`);
  const resolution = range(props.resolution) ?? range(props.target_resolution);
  if (resolution) features.push(resolution);
  const megapixels = range(props.target_megapixels);
  if (megapixels) features.push(`${megapixels} megapixels`);
  if (props.aspect_ratio?.enum?.length) features.push(`aspect ${props.aspect_ratio.enum.join("/")}`);
  const voiceList = props.voice?.enum ?? props.voice_id?.enum;
  if (voiceList?.length) features.push(`${voiceList.length} voices`);
  if (props.avatar?.enum?.length) features.push(`${props.avatar.enum.length} presenters`);
  if (props.language?.enum?.length) features.push(`${props.language.enum.length} languages`);
  if (props.negative_prompt) features.push("negative prompt");
  if (model.price.mode === "input" || model.price.mode === "both") features.push("priced by input length");
  if (model.price.mode === "characters") features.push("priced by text length");
  if (model.adult) features.push("no refusals");
  return features;
}

function classicFeatures(model: RoleModel, intent: string): string[] {
  const record = cloudModelById(model.id);
  const features: string[] = [];
  if (record?.kind === "video" && !record.ops?.length) {
    features.push(intent === "animate" ? "image start" : "text start");
    const lengths = clipLengths(model.id);
    if (lengths.length) features.push(`${lengths.join("/")} s`);
    if (/with audio/i.test(record.label)) features.push("sound included");
  }
  if (record?.maskless) features.push("no mask needed");
  if (record?.lipsync_source === "image") features.push("photo + voice track");
  if (record?.lipsync_source === "video") features.push("re-syncs an existing clip to a voice track");
  const ops = record?.ops ?? [];
  if (ops.includes("lora-train")) features.push("trains a character from 4-30 photos");
  if (ops.includes("extend")) features.push("continues a clip");
  if (ops.includes("motion")) features.push("image + driving clip");
  if (ops.includes("music")) features.push(record?.lyrics ? "lyrics" : "writes its own lyrics");
  if (model.id === "qwen3-tts") features.push("9 voices");
  if (model.id === "qwen3-tts-clone") features.push("clones a reference voice");
  if (model.id === "qwen3-tts-design") features.push("voice from a description");
  if (model.adult) features.push("no refusals");
  return features;
}

function priceHint(model: RoleModel, intent: string): string {
  if (isStudioModel(model.id)) {
    const mode = studioModel(model.id)!.price.mode;
    const credits = studioCreditsOrDefault(model.id, {}, 100, 5);
    if (credits === undefined) return "price on order";
    return mode === "input" || mode === "both" ? `about ${en(credits)} credits per 5 s of input` : `about ${en(credits)} credits at defaults`;
  }
  const length = lengthPrice(model.id);
  if (length && length.basis !== "extension") {
    const quote = length.quote ?? length.block;
    const credits = Math.ceil(quote / length.block) * length.per_block;
    return `about ${en(credits)} credits per ${quote} ${length.basis === "characters" ? "characters" : "s of input"}`;
  }
  const seconds = intent === "music" ? 60 : intent === "video" || intent === "animate" ? (clipLengths(model.id)[0] ?? 5) : undefined;
  const credits = runCredits(model.kind, model.op, model.id, seconds);
  if (credits === undefined || !Number.isFinite(credits)) return "price on order";
  return `about ${en(credits)} credits${intent === "music" ? " per minute" : ""}`;
}

function optionLine(name: string, entry: SchemaProperty, full: boolean): string {
  const parts: string[] = [];
  if (entry.enum?.length) {
    const values = entry.enum.map(String);
    parts.push(full || values.length <= 12 ? `one of ${values.join(", ")}` : `one of ${values.slice(0, 8).join(", ")}... ${values.length} total, ask with model for all`);
  } else if (entry.minimum !== undefined && entry.maximum !== undefined) {
    parts.push(`${entry.type ?? "number"} ${entry.minimum}-${entry.maximum}`);
  } else parts.push(entry.type ?? "text");
  if (entry.default !== undefined) parts.push(`default ${String(entry.default)}`);
  if (!entry.enum?.length && entry.description) parts.push(entry.description);
  return `  ${name}: ${parts.join("; ")}`;
}

function modelLines(model: RoleModel, intent: string, full: boolean, schema: OptionsSchema, inputs?: string): string[] {
  const features = isStudioModel(model.id) ? studioFeatures(model.id) : classicFeatures(model, intent);
  const lines = [`- ${model.id} (${model.label}): ${features.length ? features.join(", ") : "standard"}; ${priceHint(model, intent)}`];
  if (!full) return lines;
  const note = promptNote(model.id);
  if (note) lines.push(`  note: ${note}`);
  const options = Object.entries(schema);
  if (!options.length) lines.push("  options: none");
  else lines.push("  options:", ...options.map(([name, entry]) => `  ${optionLine(name, entry, full)}`));
  if (inputs !== undefined) lines.push(`  inputs: ${inputs}`);
  return lines;
}

function overview(context: HandleContext, openAllowed: boolean, credits: number | undefined): string {
  const lines = ["Create options. Reading this is free. To make something, call create_order; the customer must approve before anything runs."];
  if (credits !== undefined) lines.push(`Velta-Cores left: ${en(credits)}.`);
  lines.push("Subcategories (intent: what it does; inputs; models):");
  for (const intent of ORDER_INTENTS.filter((name) => name !== "eraser")) {
    const models = intentChoices(intent).filter((model) => openAllowed || !model.adult);
    const inputs = inputNames(Object.keys(intentInputs(intent, models[0]?.id ?? "")));
    const count = FIXED_MODEL_INTENTS.has(intent) || models.length <= 1 ? "fixed model" : `${models.length} models`;
    lines.push(`- ${intent}: ${INTENT_DESCRIPTIONS[intent]}; inputs ${inputs}; ${count}`);
  }
  lines.push(`- speech: text to voice; optional reference voice; ${speechChoices().filter((model) => openAllowed || !model.adult).length} models`);
  lines.push("Presets (fixed chains, one item each):");
  for (const preset of presetsFor(openAllowed)) {
    const steps = preset.steps.map((_, index) => {
      const plan = stepPlan(preset, index);
      const required = new Set(Object.values(requiredModelInputs(plan.role, plan.model)));
      const needs = Object.entries(plan.inputs)
        .filter(([, param]) => required.has(param) && !(index > 0 && carried(preset, index, param)))
        .map(([name]) => name);
      return `${index + 1}. ${plan.title} (${plan.role}${needs.length ? `, needs ${needs.join(", ")}` : ""})`;
    });
    lines.push(`- ${preset.id}: ${steps.join(" > ")}`);
  }
  lines.push(...handleLines(context));
  lines.push("Chain items freely: item:<n> uses the result of item n of the same order. Details: create_options with intent, preset or model.");
  return lines.join("\n");
}

/** Whether a step's input is filled from the previous step's result. */
function carried(preset: ReturnType<typeof presetsFor>[number], index: number, param: string): boolean {
  const kind = preset.steps[index - 1]?.kind;
  return (kind === "image" && (param === "source_path" || param === "image_paths")) || (kind === "audio" && param === "audio_path") || (kind === "video" && param === "video_path");
}

function presetDetails(id: string, model: string | undefined, openAllowed: boolean): string {
  const preset = findPreset(id, openAllowed);
  if (!preset) throw new Error(`Unknown preset "${id}". Presets: ${presetsFor(openAllowed).map((p) => p.id).join(", ")}.`);
  const lines = [`Preset ${preset.id} (${preset.title}): ${preset.summary}`];
  if (preset.note) lines.push(`Note: ${preset.note}`);
  preset.steps.forEach((_, index) => {
    const plan = stepPlan(preset, index);
    lines.push(`Step ${index + 1}: ${plan.title} (${plan.role}). Default model ${plan.model}.${index > 0 ? " Takes the result of the previous step." : ""}`);
    const alternatives = plan.models.filter((choice) => openAllowed || !choice.adult);
    for (const choice of alternatives) {
      const full = choice.id === model || alternatives.length <= 3;
      lines.push(...modelLines(choice, plan.role, full, stepOptionsSchema(plan.role, choice.id)).map((line) => `  ${line}`));
      const inputs = stepPlan(preset, index, choice.id).inputs;
      lines.push(`  inputs of ${choice.id}: ${Object.keys(inputs).length ? Object.keys(inputs).join(", ") : "none"}`);
    }
  });
  lines.push(
    `Order it as {"preset":"${preset.id}","steps":[{"prompt":"...","model":"...","inputs":{...},"options":{...}}]}, one entry per step.`,
  );
  return lines.join("\n");
}

function intentDetails(intent: string, model: string | undefined, openAllowed: boolean): string {
  if (intent === "eraser") return ERASER_TEXT;
  if (intent === "speech") {
    const all = speechChoices().filter((choice) => openAllowed || !choice.adult);
    const chosen = model ? all.filter((choice) => choice.id === model) : all;
    if (!chosen.length) throw new Error(`Unknown model "${model}" for speech. Allowed: ${all.map((c) => c.id).join(", ")}.`);
    return [
      'speech: text to voice. Order as {"speech":"the words","model":"...","reference":"<audio handle>","options":{...}}.',
      ...chosen.flatMap((choice) => modelLines(choice, "speech", true, stepOptionsSchema("speech", choice.id))),
    ].join("\n");
  }
  if (!ORDER_INTENTS.includes(intent)) {
    throw new Error(`Unknown intent "${intent}". Intents: ${[...ORDER_INTENTS.filter((name) => name !== "eraser"), "speech"].join(", ")}.`);
  }
  const lines = [`${intent}: ${INTENT_DESCRIPTIONS[intent]}.`];
  const all = intentChoices(intent).filter((choice) => openAllowed || !choice.adult);
  if (FIXED_MODEL_INTENTS.has(intent) || all.length <= 1) {
    lines.push(`Fixed model; inputs ${inputNames(Object.keys(intentInputs(intent, all[0]?.id ?? "")))}; no options.`);
    return lines.join("\n");
  }
  const chosen = model ? all.filter((choice) => choice.id === model) : all;
  if (!chosen.length) throw new Error(`Unknown model "${model}" for ${intent}. Allowed: ${all.map((c) => c.id).join(", ")}.`);
  const full = !!model || chosen.length <= 6;
  for (const choice of chosen) {
    lines.push(...modelLines(choice, intent, full, createOptionsSchema(intent, choice.id), inputNames(Object.keys(intentInputs(intent, choice.id)))));
  }
  if (!model && chosen.length > 6) lines.push("Options and inputs per model: create_options with intent and model.");
  return lines.join("\n");
}

export async function runCreateOptions(args: unknown, env: CreateToolEnv): Promise<string> {
  try {
    const fields = isPlainObject(args) ? args : {};
    checkFields("create_options", fields, ["intent", "preset", "model"]);
    const intent = readText("intent", fields.intent);
    const preset = readText("preset", fields.preset);
    const model = readText("model", fields.model);
    const [openAllowed, credits] = await Promise.all([env.openAllowed(), env.credits().catch(() => undefined)]);
    const context = env.handles();
    if (model && !intent && !preset) return "Error: Pass model together with intent or preset.";
    if (!intent && !preset) return overview(context, openAllowed, credits);
    const details = preset ? presetDetails(preset, model, openAllowed) : intentDetails(intent!, model, openAllowed);
    if (intent === "eraser" || !hasUsableHandle(context)) return details;
    return [details, ...handleLines(context)].join("\n");
  } catch (error) {
    return `Error: ${error instanceof Error ? error.message : String(error)}`;
  }
}

// Planning an order: each item of a create_order call becomes runs with a
// model, inputs (as handles), options and a price, before anything is spent.
import { lengthCredits, lengthPrice } from "../catalogue/prices";
import { cloudModelById } from "../catalogue/selection";
import {
  isStudioModel,
  requiredInputPaths,
  resolveStudioOptions,
  studioCredits,
  studioModel,
  studioSchema,
  promptFieldOf,
} from "../catalogue/studio";
import { CREATE_ORIGIN, originHeaders, type StudioQuote } from "../jobs";
import { fetchStudioQuote } from "../studio_quote";
import { ROLE_TABLE, INTENT_ROLES, intentKindOp, modelDisplayLabel, pricedByInput, requiredModelInputs, roleModels, type Role, type RoleModel } from "../roles";
import { safetyMessage } from "../safety";
import {
  ANIMATE_SIZE,
  FIXED_MODEL_INTENTS,
  IMAGE_ASPECTS,
  INTENT_TITLES,
  ORDER_INTENTS,
  VIDEO_ASPECTS,
  coerceOptions,
  createOptionsSchema,
  findPreset,
  intentChoices,
  pickModel,
  presetsFor,
  speechChoices,
  stepOptionsSchema,
  stepPlan,
  validateClassicOptions,
} from "./choices";
import { estimateCredits, planRun, runState, validateRun, type CreateRunInputs, type CreateRunState, type InputRef } from "./create_path";
import { kindWithArticle, resolveHandle, validHandlesText, type EarlierItem } from "./handles";
import {
  CreateInputError,
  FPS,
  HandleError,
  MAX_ORDER_ITEMS,
  OrderSpecError,
  type HandleKind,
  type Order,
  type OrderItem,
  type OrderRun,
  type PlanContext,
  type RunPrice,
} from "./types";

export interface StepSpec {
  prompt?: string;
  model?: string;
  inputs?: Record<string, unknown>;
  options?: Record<string, unknown>;
}

export interface OrderItemSpec extends StepSpec {
  intent?: string;
  preset?: string;
  speech?: string;
  steps?: StepSpec[];
  reference?: string;
}

export interface PriceDeps {
  quote?: (model: string, prompt: string, params: Record<string, unknown>) => Promise<StudioQuote>;
}

const UNKNOWN_SECONDS = 10;
/** Quotes for chat orders carry the order origin. */
const chatQuote = (model: string, prompt: string, params: Record<string, unknown>) =>
  fetchStudioQuote(model, prompt, params, null, originHeaders(CREATE_ORIGIN));
const fail = (text: string): never => {
  throw new OrderSpecError(text);
};

export function paramKind(param: string): HandleKind {
  if (param === "audio_path" || param === "audio2_path" || param === "audio_url") return "audio";
  if (param === "video_path" || param === "source_url") return "video";
  return "image";
}

const CLASSIC_PROMPT_ROLES = new Set(["image", "animate", "speech", "music", "extend", "edit", "restyle"]);

interface Planner {
  ctx: PlanContext;
  deps: PriceDeps;
  items: OrderItem[];
}

const earlier = (planner: Planner): EarlierItem[] => planner.items.map((item) => ({ n: item.n, kind: item.kind }));

/** Checks one handle (or list) for an input of the given kind; answers it unchanged. */
function checkHandles(planner: Planner, name: string, value: unknown, kind: HandleKind, list: boolean): string | string[] {
  if (Array.isArray(value) && !list) fail(`Input "${name}" takes one handle, not a list.`);
  const values = (Array.isArray(value) ? value : [value]).map((v) => String(v ?? "").trim());
  const context = planner.ctx.handles();
  for (const handle of values) {
    const found = resolveHandle(handle, context, earlier(planner), kind);
    if (found.kind !== kind) {
      fail(`Input "${name}" needs ${kindWithArticle(kind)}, but ${handle} is ${kindWithArticle(found.kind)}. ${validHandlesText(context, earlier(planner), kind)}`);
    }
  }
  return list ? values : values[0]!;
}

/** Seconds an input handle is expected to last: an earlier item's output, else unknown. */
function handleSeconds(planner: Planner, value: string | string[] | undefined): number {
  const handle = Array.isArray(value) ? value[0] : value;
  const item = /^item:(\d+)$/.exec(handle ?? "");
  if (item) {
    const run = planner.items.find((entry) => entry.n === Number(item[1]))?.runs.at(-1);
    if (run?.outputSeconds !== undefined) return run.outputSeconds;
  }
  return UNKNOWN_SECONDS;
}

function safetyCheck(planner: Planner, texts: unknown[]): void {
  const joined = texts.filter((t) => typeof t === "string" && t.trim()).join("\n");
  if (!joined) return;
  const result = planner.ctx.checkSafety(joined);
  if (result.blocked) fail(safetyMessage(result.reason));
}

async function studioPrice(planner: Planner, model: string, prompt: string, options: Record<string, unknown>, seconds: number, images: number): Promise<RunPrice> {
  const characters = prompt.length;
  if (pricedByInput(model)) {
    return { credits: studioCredits(model, options, seconds, images, characters), estimated: true, source: "estimate", assumedSeconds: seconds };
  }
  const formula = studioCredits(model, options, seconds, images, characters);
  if (requiredInputPaths(model).length === 0) {
    try {
      const quote = await (planner.deps.quote ?? chatQuote)(model, prompt, { op: "studio", studio_options: options });
      return { credits: quote.credits, estimated: false, source: "quote" };
    } catch {
      return { credits: formula, estimated: true, source: "formula" };
    }
  }
  return { credits: formula, estimated: false, source: "formula" };
}

function classicPrice(kind: HandleKind, model: string, op: string, prompt: string, seconds: number | undefined, inputSeconds: number | undefined, withCharacter = false): RunPrice {
  const length = lengthPrice(model, op);
  if (!length || length.basis === "extension") {
    return { credits: estimateCredits(kind, model, seconds, op, undefined, withCharacter) ?? 0, estimated: false, source: "table" };
  }
  if (length.basis === "chars") return { credits: lengthCredits(model, prompt.length), estimated: false, source: "table" };
  const assumed = inputSeconds ?? UNKNOWN_SECONDS;
  return { credits: lengthCredits(model, assumed), estimated: true, source: "estimate", assumedSeconds: assumed };
}

function studioOutputSeconds(model: string, options: Record<string, unknown>, inputSeconds: number): number | undefined {
  const studio = studioModel(model)!;
  if (pricedByInput(model)) return inputSeconds;
  if (studio.price.mode === "output" && studio.kind !== "image") {
    const value = Number(options[studio.price.durationField ?? "duration"]);
    return Number.isFinite(value) ? value / (studio.price.unitDivisor ?? 1) : undefined;
  }
  return undefined;
}

interface StepArgs {
  title: string;
  role: Role;
  models: RoleModel[];
  model?: string;
  prompt: string;
  inputs?: Record<string, unknown>;
  options?: Record<string, unknown>;
  prev?: OrderRun;
  presetId: string;
  stepIndex: number;
}

/** A preset step, a speech item or a studio-role intent as one step run. */
async function planStep(planner: Planner, args: StepArgs): Promise<OrderRun> {
  const { title, role, prompt } = args;
  const picked = pickModel(args.models, args.model, title, planner.ctx.openAllowed);
  const model = picked.id;
  const studio = isStudioModel(model);
  const known = studio ? { ...studioModel(model)!.inputs } : { ...(ROLE_TABLE[role].inputs as Record<string, string>), ...requiredModelInputs(role, model) };
  if (role === "extend" && !studio) known.source_url = "source_url";
  const names = Object.keys(known);
  // the previous step's result fills the first input of its kind
  let carry: string | undefined;
  let carryName: string | undefined;
  if (args.prev) {
    const wanted = args.prev.kind === "image" ? ["source_path", "image_paths"] : args.prev.kind === "audio" ? ["audio_path"] : ["video_path"];
    carryName = names.find((name) => wanted.includes(known[name]!));
    carry = carryName ? known[carryName] : undefined;
  }
  const inputs: Record<string, string | string[]> = {};
  for (const [rawName, value] of Object.entries(args.inputs ?? {})) {
    let name = rawName;
    if (!(name in known) && (name === "image" || name === "images")) name = name === "image" ? "images" : "image";
    if (!(name in known)) fail(`Input "${rawName}" is not used by ${title} on ${model}. Inputs: ${names.join(", ") || "none"}.`);
    if (name === carryName) fail(`Input "${rawName}" of ${title} comes from the previous step.`);
    const param = known[name]!;
    let given = value;
    if (param !== "image_paths" && Array.isArray(given) && given.length === 1) given = given[0];
    if (param === "image_paths" && !Array.isArray(given)) given = [given];
    inputs[param] = checkHandles(planner, rawName, given, paramKind(param), param === "image_paths");
  }
  const required = studio ? requiredInputPaths(model) : Object.values(requiredModelInputs(role, model));
  if (role === "extend" && !studio) required.push("source_url");
  const missing = required.filter((param) => !(param in inputs) && param !== carry);
  if (missing.length) {
    const missingNames = names.filter((name) => missing.includes(known[name]!));
    fail(`${title} on ${model} needs: ${missingNames.join(", ")} (handles).`);
  }
  const needsPrompt = studio ? studioSchema(model).required.includes(promptFieldOf(model)) : CLASSIC_PROMPT_ROLES.has(role);
  if (needsPrompt && !prompt.trim()) {
    fail(role === "speech" ? `${title} has no text to speak. Put it into "prompt" of that step.` : `${title} has no prompt. Put it into "prompt" of that step.`);
  }
  let options: Record<string, unknown>;
  if (studio) {
    const schema = stepOptionsSchema(role, model);
    options = resolveStudioOptions(model, prompt, coerceOptions(args.options ?? {}, schema), needsPrompt);
  } else {
    const schema = stepOptionsSchema(role, model);
    options = coerceOptions(args.options ?? {}, schema);
    validateClassicOptions(options, schema);
    if (model === "qwen3-tts-design" && !String(options.voice_description ?? "").trim()) {
      fail(`${title} on qwen3-tts-design needs option "voice_description".`);
    }
  }
  safetyCheck(planner, [prompt, ...Object.values(options).filter((v) => typeof v === "string")]);

  // the length of the input the price depends on
  const seconds = (param: string) => (param === carry ? (args.prev?.outputSeconds ?? UNKNOWN_SECONDS) : handleSeconds(planner, inputs[param]));
  let inputSeconds: number;
  if ("audio2_path" in known || Object.values(known).includes("audio2_path")) {
    const [a, b] = [seconds("audio_path"), seconds("audio2_path")];
    const order = options.order;
    inputSeconds = order === undefined || order === "meanwhile" ? Math.max(a, b) : a + b;
  } else if (Object.values(known).includes("audio_path")) inputSeconds = seconds("audio_path");
  else if (Object.values(known).includes("video_path")) inputSeconds = seconds("video_path");
  else inputSeconds = UNKNOWN_SECONDS;
  const images = Array.isArray(inputs.image_paths) ? inputs.image_paths.length : 1;

  let price: RunPrice;
  let outputSeconds: number | undefined;
  const kind = picked.kind;
  if (studio) {
    price = await studioPrice(planner, model, prompt, options, inputSeconds, images);
    outputSeconds = kind === "audio" && studioModel(model)!.price.mode === "characters" ? Math.max(1, prompt.length / 15) : studioOutputSeconds(model, options, inputSeconds);
  } else {
    const clip = role === "animate" ? Number(options.duration ?? 5) : undefined;
    price = classicPrice(kind, model, ROLE_TABLE[role].op, prompt, clip, inputSeconds);
    outputSeconds = role === "speech" ? Math.max(1, prompt.length / 15) : clip;
  }
  return {
    engine: "step",
    title,
    model,
    kind,
    prompt,
    options,
    inputs,
    price,
    ...(outputSeconds !== undefined ? { outputSeconds } : {}),
    status: "waiting",
    role,
    presetId: args.presetId,
    stepIndex: args.stepIndex,
    ...(carry ? { carry } : {}),
  };
}

function detailLabel(run: OrderRun): string {
  return modelDisplayLabel(run.model);
}

async function planSpeech(planner: Planner, spec: OrderItemSpec, n: number): Promise<OrderItem> {
  const title = "Speech";
  const choices = speechChoices();
  const picked = pickModel(choices, spec.model, title, planner.ctx.openAllowed);
  let inputs = spec.inputs;
  if (spec.reference) {
    const modelInputs = isStudioModel(picked.id) ? studioModel(picked.id)!.inputs : picked.id === "qwen3-tts-clone" ? { audio: "audio_path" } : {};
    const name = Object.keys(modelInputs)[0];
    if (!name) {
      const takers = choices.filter((m) => (isStudioModel(m.id) ? Object.keys(studioModel(m.id)!.inputs).length > 0 : m.id === "qwen3-tts-clone")).map((m) => m.id);
      fail(`"${picked.id}" does not take a reference voice. Models that do: ${takers.join(", ")}.`);
    }
    inputs = { ...(inputs ?? {}), [name!]: spec.reference };
  }
  const run = await planStep(planner, {
    title,
    role: "speech",
    models: choices,
    model: picked.id,
    prompt: spec.speech ?? "",
    inputs,
    options: spec.options,
    presetId: "chat-speech",
    stepIndex: 0,
  });
  return { n, type: "speech", title, detail: `Voice · ${detailLabel(run)}`, kind: run.kind, runs: [run] };
}

async function planPreset(planner: Planner, spec: OrderItemSpec, n: number): Promise<OrderItem> {
  const id = String(spec.preset ?? "");
  const preset = findPreset(id, planner.ctx.openAllowed);
  if (!preset) fail(`Unknown preset "${id}". Presets: ${presetsFor(planner.ctx.openAllowed).map((p) => p.id).join(", ")}.`);
  const steps = spec.steps ?? [];
  if (steps.length > preset!.steps.length) {
    const count = preset!.steps.length;
    fail(`Preset "${preset!.id}" has ${count} ${count === 1 ? "step" : "steps"}, not ${steps.length}.`);
  }
  const runs: OrderRun[] = [];
  for (let index = 0; index < preset!.steps.length; index++) {
    const given = steps[index] ?? {};
    const info = stepPlan(preset!, index, given.model);
    runs.push(
      await planStep(planner, {
        title: info.title,
        role: info.role,
        models: info.models,
        model: given.model,
        prompt: given.prompt ?? "",
        inputs: given.inputs,
        options: given.options,
        prev: runs[index - 1],
        presetId: preset!.id,
        stepIndex: index,
      }),
    );
  }
  const detail = runs.length === 1 ? `Preset · ${detailLabel(runs[0]!)}` : `Preset · ${runs.length} steps`;
  return { n, type: "preset", title: preset!.title, detail, kind: runs.at(-1)!.kind, runs };
}

/** The inputs an intent run takes: name → Create slot. */
export function intentInputs(intent: string, model: string): Record<string, keyof CreateRunInputs> {
  switch (intent) {
    case "edit":
    case "removebg":
    case "upscale":
    case "animate":
      return { image: "source" };
    case "extend":
      return { video: "extend" };
    case "video_upscale":
      return { video: "video" };
    case "motion":
      return { image: "source", video: "video" };
    case "character":
      return { photos: "train" };
    case "lipsync": {
      if (cloudModelById(model)?.lipsync_source === "video") return { video: "clip", audio: "audio" };
      if (isStudioModel(model) && !Object.values(studioModel(model)!.inputs).includes("source_path")) return { audio: "audio" };
      return { image: "source", audio: "audio" };
    }
    default:
      return {};
  }
}
const SLOT_KIND: Record<string, HandleKind> = { source: "image", train: "image", extend: "video", video: "video", clip: "video", audio: "audio" };

function studioRoleOf(intent: string, model: string): Role | undefined {
  const candidates: Role[] = INTENT_ROLES[intent] ?? (intent === "animate" ? ["animate", "reference"] : intent === "video" ? ["video"] : intent === "edit" ? ["edit"] : ["image"]);
  return candidates.find((role) => roleModels(role).some((m) => m.id === model)) ?? candidates[0];
}


/** The Create path's run state of an intent run with its options. */
export function intentRunState(
  intent: string,
  modelId: string,
  options: Record<string, unknown>,
  prompt: string,
  characterRef: { id: string; family: string } | null,
  inputs: CreateRunInputs,
): CreateRunState {
  const { kind: intentKind } = intentKindOp(intent);
  const character = characterRef !== null;
  const schema = createOptionsSchema(intent, modelId);
  const aspect = String(options.aspect ?? (intent === "video" ? "16:9" : "1:1"));
  const [width, height] = intent === "video" ? VIDEO_ASPECTS[aspect]! : intent === "animate" ? ANIMATE_SIZE : (IMAGE_ASPECTS[aspect] ?? IMAGE_ASPECTS["1:1"]!);
  const duration = typeof options.duration === "number" ? options.duration : intent === "music" ? 60 : undefined;
  const state = runState({
    intent,
    characterTab: character ? "use" : "train",
    cloudImageModel: intentKind === "image" ? modelId : "",
    cloudVideoModel: intentKind === "video" ? modelId : "",
    cloudOpModel: modelId,
    prompt,
    negativePrompt: typeof options.negative_prompt === "string" ? options.negative_prompt : "",
    width,
    height,
    seed: typeof options.seed === "number" ? options.seed : -1,
    frames: (duration ?? (schema.duration?.default as number | undefined) ?? 5) * FPS,
    fps: FPS,
    musicDuration: intent === "music" ? (duration ?? 60) : 60,
    musicLyrics: typeof options.lyrics === "string" ? options.lyrics : "",
    triggerWord: typeof options.trigger_word === "string" ? options.trigger_word : "",
    character: characterRef,
    inputs,
  });
  return state;
}

async function planIntent(planner: Planner, spec: OrderItemSpec, n: number): Promise<OrderItem> {
  const intent = String(spec.intent ?? "");
  if (intent === "eraser") {
    fail('Erase needs a painted mask, which a chat cannot draw. Use intent "edit" and describe what to remove, or erase it by hand in the Create tab.');
  }
  if (!ORDER_INTENTS.includes(intent)) fail(`Unknown intent "${intent}". Intents: ${ORDER_INTENTS.filter((i) => i !== "eraser").join(", ")}.`);
  const title = INTENT_TITLES[intent]!;
  if (FIXED_MODEL_INTENTS.has(intent) && spec.model) fail(`${title} has no model choice. Leave "model" out.`);
  const prompt = spec.prompt ?? "";
  const { kind: intentKind, op } = intentKindOp(intent);
  let chosen: RoleModel | undefined;
  if (!FIXED_MODEL_INTENTS.has(intent)) chosen = pickModel(intentChoices(intent), spec.model, title, planner.ctx.openAllowed);

  if (chosen && isStudioModel(chosen.id)) {
    const role = studioRoleOf(intent, chosen.id)!;
    const run = await planStep(planner, {
      title,
      role,
      models: [chosen],
      model: chosen.id,
      prompt,
      inputs: spec.inputs,
      options: spec.options,
      presetId: `chat-${role}`,
      stepIndex: 0,
    });
    run.intent = intent;
    const detailHead = run.outputSeconds !== undefined && run.kind !== "image" ? `${run.kind === "audio" ? "Track" : "Clip"} ${run.outputSeconds} s` : title;
    return { n, type: "intent", title, detail: `${detailHead} · ${detailLabel(run)}`, kind: run.kind, runs: [run] };
  }

  // a classic intent run through the Create path
  const modelId = chosen?.id ?? "";
  const schema = createOptionsSchema(intent, modelId);
  const options = coerceOptions(spec.options ?? {}, schema);
  validateClassicOptions(options, schema);
  const slots = intentInputs(intent, modelId);
  const inputs: Record<string, string | string[]> = {};
  const placeholders: CreateRunInputs = {};
  const slotNames = Object.keys(slots);
  const given = { ...(spec.inputs ?? {}) };
  if ("image" in given && "images" in given) fail('Input "images" is the same place as "image". Give one of them.');
  for (const [rawName, value] of Object.entries(given)) {
    let name = rawName;
    let handleValue = value;
    if (!(name in slots) && (name === "image" || name === "images")) {
      name = name === "image" ? "images" : "image";
      if (Array.isArray(handleValue) && handleValue.length === 1) handleValue = handleValue[0];
    }
    if (!(name in slots)) {
      const on = modelId ? ` on ${modelId}` : "";
      fail(`Input "${rawName}" is not used by ${title}${on}. Inputs: ${slotNames.join(", ") || "none"}.`);
    }
    const slot = slots[name]!;
    const list = slot === "train";
    const checked = checkHandles(planner, rawName, list && !Array.isArray(handleValue) ? [handleValue] : handleValue, SLOT_KIND[slot]!, list);
    if (slot === "extend" && !isStudioModel(modelId) && /^att:/.test(String(checked))) {
      fail(
        'Input "video": This model can only continue one of your own results. Pick a result or a gallery clip, or choose another extend model for an uploaded clip.',
      );
    }
    inputs[slot] = checked;
    const placeholder: InputRef = { type: "job", jobId: "placeholder" };
    if (list) placeholders.train = (checked as string[]).map(() => placeholder);
    else (placeholders as Record<string, InputRef>)[slot] = placeholder;
  }

  // the run state of the Create path
  const character = intent === "character" && options.mode === "use";
  let characterRef: { id: string; family: string } | null = null;
  if (character) {
    const list = planner.ctx.characters;
    if (!list.length) fail('There is no trained character yet. Train one first (intent "character", mode "train").');
    const found = list.find((c) => c.id === options.character);
    if (!found) fail(`Option "character" must be one of: ${list.map((c) => `${c.id} (${c.name})`).join(", ")}.`);
    characterRef = { id: found!.id, family: found!.family };
  }
  const state = intentRunState(intent, modelId, options, prompt, characterRef, placeholders);
  let plan;
  try {
    plan = planRun(state);
    // a character in use runs on a generation model of its family, not on the trainer
    if (chosen && !plan.withCharacter && plan.model !== chosen.id) fail(`"${chosen.id}" cannot run ${title}.`);
    validateRun(plan, state, planner.ctx.checkSafety);
  } catch (error) {
    if (!(error instanceof CreateInputError)) throw error;
    if (error.message === "Please enter a prompt.") fail(`${title} has no prompt. Put what to create into "prompt" of this item.`);
    fail(`${error.message} ${title} inputs: ${slotNames.join(", ") || "none"} (handles).`);
  }
  safetyCheck(planner, [prompt]);
  const seconds = plan!.kind === "video" && (intent === "video" || intent === "animate") ? state.frames / FPS : intent === "music" ? state.musicDuration : undefined;
  const audioSeconds = inputs.audio !== undefined ? handleSeconds(planner, inputs.audio) : undefined;
  const clipSeconds = inputs.video ?? inputs.extend ?? inputs.clip;
  const inputSeconds = audioSeconds ?? (clipSeconds !== undefined ? handleSeconds(planner, clipSeconds) : undefined);
  const price = classicPrice(plan!.kind, plan!.model, plan!.op, prompt, seconds, inputSeconds, plan!.withCharacter);
  const run: OrderRun = {
    engine: "create",
    title,
    model: plan!.model,
    kind: plan!.kind,
    prompt,
    options,
    inputs,
    price,
    ...(seconds !== undefined ? { outputSeconds: seconds } : {}),
    status: "waiting",
    intent,
    characterTab: character ? "use" : "train",
    character: characterRef,
  };
  const head = seconds !== undefined ? `${plan!.kind === "audio" ? "Track" : "Clip"} ${seconds} s` : title;
  return { n, type: "intent", title, detail: `${head} · ${detailLabel(run)}`, kind: run.kind, runs: [run] };
}

export async function planOrder(specs: OrderItemSpec[], ctx: PlanContext, deps: PriceDeps = {}): Promise<Order> {
  if (!Array.isArray(specs) || specs.length === 0) fail("An order needs at least one item.");
  if (specs.length > MAX_ORDER_ITEMS) fail(`An order takes at most ${MAX_ORDER_ITEMS} items.`);
  const planner: Planner = { ctx, deps, items: [] };
  for (let index = 0; index < specs.length; index++) {
    const n = index + 1;
    const spec = specs[index]!;
    try {
      const item = spec.speech !== undefined ? await planSpeech(planner, spec, n) : spec.preset !== undefined ? await planPreset(planner, spec, n) : await planIntent(planner, spec, n);
      planner.items.push(item);
    } catch (error) {
      if (error instanceof OrderSpecError || error instanceof HandleError || error instanceof CreateInputError || error instanceof Error) {
        throw new OrderSpecError(`Item ${n}: ${error.message}`);
      }
      throw error;
    }
  }
  return {
    id: ctx.newId(),
    conversationId: ctx.conversationId,
    createdAt: ctx.now,
    state: "awaiting",
    items: planner.items,
    spentBefore: ctx.spentBefore,
  };
}

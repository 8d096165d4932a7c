// The chat tool create_order: reads the model's items, mends the common
// malformed shapes, plans the order and stores it for the customer's
// approval. Nothing runs and nothing is spent here. It never throws: every
// failure is a text the chat model can act on.
import { intentChoices, intentInputs, orderTotals, planOrder, runCreditsOf, type Order, type OrderItemSpec, type StepSpec } from "../../cloud/orders";
import { checkFields, isEmptyValue, isPlainObject, readJson, readObject, readText, withoutEmpty, type Args } from "./tool_args";
import type { CreateToolEnv } from "./tool_env";

export const NO_ORDER_TAIL =
  "No order was created and the customer sees none. Correct the call and call create_order again, or tell the customer what is missing.";
export const ITEM_HINT =
  'An item is one of {"intent":"image","prompt":"..."}, {"speech":"the words to say"} or {"preset":"<id>","steps":[{"prompt":"..."}]}. create_options lists the intents and presets.';
export const NEEDS_CHAT_TEXT = "Create orders need an open chat.";
const ITEM_FIELDS = ["intent", "preset", "speech", "prompt", "model", "inputs", "options", "steps", "reference"] as const;
const STEP_FIELDS = ["prompt", "model", "inputs", "options"] as const;
const HANDLE = /^(job|gal|att|item):.+/;

class ItemError extends Error {}

const en = (value: number) => value.toLocaleString("en-US");

function stepIsEmpty(step: unknown): boolean {
  if (isEmptyValue(step) || typeof step === "number" || typeof step === "boolean") return true;
  return isPlainObject(step) && Object.values(step).every(isEmptyValue);
}

/** Steps on an item that is not a preset folded into the item itself; null when that cannot be done safely. */
export function foldSteps(item: Args): Args | null {
  const steps = item.steps;
  if (!Array.isArray(steps)) return null;
  const speech = item.speech !== undefined;
  const values: Args[] = [];
  for (const entry of steps) {
    if (isEmptyValue(entry) || typeof entry === "number" || typeof entry === "boolean") continue;
    if (typeof entry === "string") {
      values.push({ prompt: entry });
      continue;
    }
    if (!isPlainObject(entry)) return null;
    const step: Args = {};
    const options: Args = {};
    for (const [key, value] of Object.entries(entry)) {
      if (isEmptyValue(value)) continue;
      if ((STEP_FIELDS as readonly string[]).includes(key) || key === "reference") step[key] = value;
      else if (key === "intent") {
        if (value !== item.intent) return null;
      } else if (isPlainObject(value) || Array.isArray(value)) return null;
      else options[key] = value;
    }
    if (Object.keys(options).length) step.options = { ...(isPlainObject(step.options) ? step.options : {}), ...options };
    if (speech && step.prompt !== undefined) {
      step.speech = step.prompt;
      delete step.prompt;
    }
    values.push(step);
  }
  const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
  const differing = values.filter((step) => Object.entries(step).some(([key, value]) => !same(item[key], value)));
  if (differing.length > 1) return null;
  const folded: Args = { ...item };
  delete folded.steps;
  for (const [key, value] of Object.entries(differing[0] ?? {})) {
    if (key === "options") {
      if (folded.options !== undefined && !isPlainObject(folded.options)) return null;
      folded.options = { ...(value as Args), ...((folded.options as Args | undefined) ?? {}) };
    } else if (isEmptyValue(folded[key])) folded[key] = value;
    else if (!same(folded[key], value)) return null;
  }
  return folded;
}

function repair(item: Args): Args {
  let mended = item;
  if (mended.preset === undefined && mended.steps !== undefined) mended = foldSteps(mended) ?? mended;
  const intent = typeof mended.intent === "string" ? mended.intent.trim() : "";
  const reference = typeof mended.reference === "string" ? mended.reference.trim() : "";
  if (intent && reference) {
    const models = intentChoices(intent).map((model) => model.id);
    if (models.includes(reference) && (isEmptyValue(mended.model) || mended.model === reference)) {
      const { reference: _moved, ...rest } = mended;
      mended = { ...rest, model: reference };
    } else if (HANDLE.test(reference) && isEmptyValue(mended.inputs)) {
      const model = typeof mended.model === "string" && mended.model ? mended.model : models[0] ?? "";
      const names = Object.keys(intentInputs(intent, model));
      if (names.length === 1 && names[0] !== "photos") {
        const { reference: _moved, ...rest } = mended;
        mended = { ...rest, inputs: { [names[0]]: reference } };
      }
    }
  }
  return mended;
}

function readStep(owner: string, raw: unknown): StepSpec {
  if (typeof raw === "string" && !raw.trim().startsWith("{")) return { prompt: raw.trim() };
  const step = readObject(owner, raw) ?? {};
  checkFields(owner, step, STEP_FIELDS);
  const spec: StepSpec = {};
  const prompt = readText(`${owner} prompt`, step.prompt);
  const model = readText(`${owner} model`, step.model);
  const inputs = readObject(`${owner} inputs`, step.inputs);
  const options = readObject(`${owner} options`, step.options);
  if (prompt !== undefined) spec.prompt = prompt;
  if (model !== undefined) spec.model = model;
  if (inputs) spec.inputs = inputs;
  if (options) spec.options = options;
  return spec;
}

function readItem(raw: unknown, n: number): OrderItemSpec {
  const owner = `Item ${n}`;
  const whole = readObject(owner, raw) ?? {};
  let item = withoutEmpty(whole);
  const stepsHeldNothing = Array.isArray(whole.steps) && whole.steps.length > 0 && whole.steps.every(stepIsEmpty);
  if (stepsHeldNothing) delete item.steps;
  if (!Object.keys(item).length) {
    throw new ItemError(`${owner} is empty${stepsHeldNothing ? " (its steps hold nothing)" : ""}. ${ITEM_HINT}`);
  }
  item = repair(item);
  checkFields(owner, item, ITEM_FIELDS);
  const kinds = (["intent", "preset", "speech"] as const).filter((key) => item[key] !== undefined);
  if (kinds.length === 0) {
    throw new ItemError(`${owner} does not say what to create: it has ${Object.keys(item).join(", ")} but no intent, preset or speech. ${ITEM_HINT}`);
  }
  if (kinds.length > 1) {
    throw new ItemError(`${owner} has ${kinds.slice(0, -1).join(", ")} and ${kinds[kinds.length - 1]}. An item takes exactly one of intent, preset or speech; make one item for each.`);
  }
  const spec: OrderItemSpec = {};
  if (kinds[0] === "preset") {
    for (const field of ["prompt", "model", "inputs", "options", "reference"]) {
      if (item[field] !== undefined) throw new ItemError(`${owner}: a preset takes its ${field} per step, inside steps.`);
    }
    spec.preset = readText(`${owner} preset`, item.preset);
    const steps = item.steps === undefined ? [] : readJson(`${owner} steps`, item.steps);
    if (!Array.isArray(steps)) throw new ItemError(`${owner} steps must be a list.`);
    spec.steps = steps.map((step, index) => readStep(`${owner} step ${index + 1}`, step));
    return spec;
  }
  if (item.steps !== undefined) {
    throw new ItemError(`${owner}: "steps" is only for a preset item. Remove "steps" and put prompt, model, inputs and options on the item itself.`);
  }
  if (kinds[0] === "speech") {
    if (item.prompt !== undefined || item.inputs !== undefined) {
      throw new ItemError(`${owner}: speech takes its words in "speech" and a reference voice in "reference".`);
    }
    spec.speech = readText(`${owner} speech`, item.speech);
    const reference = readText(`${owner} reference`, item.reference);
    if (reference !== undefined) spec.reference = reference;
  } else {
    if (item.reference !== undefined) {
      throw new ItemError(`${owner}: "reference" is only for a speech item. Remove "reference"; an input goes into "inputs" as a handle.`);
    }
    spec.intent = readText(`${owner} intent`, item.intent);
    const prompt = readText(`${owner} prompt`, item.prompt);
    const inputs = readObject(`${owner} inputs`, item.inputs);
    if (prompt !== undefined) spec.prompt = prompt;
    if (inputs) spec.inputs = inputs;
  }
  const model = readText(`${owner} model`, item.model);
  const options = readObject(`${owner} options`, item.options);
  if (model !== undefined) spec.model = model;
  if (options) spec.options = options;
  return spec;
}

export function readOrderItems(args: Args): OrderItemSpec[] {
  checkFields("create_order", args, ["items"]);
  let items = readJson("items", args.items);
  if (isPlainObject(items)) items = [items];
  if (!Array.isArray(items) || items.length === 0) throw new ItemError("items must be a list of one or more items.");
  return items.map((item, index) => readItem(item, index + 1));
}

/** The text the chat model gets for a planned order. */
export function orderSummary(order: Order): string {
  const lines = [`Order ${order.id} is waiting for the customer's approval. Nothing has been created yet and no Velta-Cores were used.`];
  for (const item of order.items) {
    const estimated = item.runs.some((run) => run.price.estimated);
    const credits = item.runs.reduce((total, run) => total + runCreditsOf(run), 0);
    const assumed = item.runs.find((run) => run.price.assumedSeconds !== undefined)?.price.assumedSeconds;
    lines.push(
      `${item.n}. ${item.detail}: ${estimated ? "about " : ""}${en(credits)} credits` +
        (assumed !== undefined ? ` (priced for ${assumed} s of input)` : ""),
    );
  }
  const totals = orderTotals(order);
  const about = totals.estimated ? "about " : "";
  lines.push(
    order.spentBefore > 0
      ? `This order: ${about}${en(totals.order)} credits. Already used in this chat: ${en(totals.spentBefore)}. Together: ${about}${en(totals.together)}.`
      : `Total: ${about}${en(totals.order)} credits.`,
  );
  if (totals.estimated) {
    lines.push('Prices marked "about" depend on a length measured when the item runs. If it costs more, the customer is asked for the difference.');
  }
  lines.push(
    "The customer approves it on the order card or by replying with a short yes. Tell them what the order contains and what it costs; do not claim anything is being created.",
  );
  return lines.join("\n");
}

export async function runCreateOrder(args: unknown, env: CreateToolEnv): Promise<string> {
  try {
    if (!env.conversationId) throw new ItemError(NEEDS_CHAT_TEXT);
    const specs = readOrderItems(isPlainObject(args) ? args : {});
    const [openAllowed, checkSafety, characters] = await Promise.all([env.openAllowed(), env.checkSafety(), env.characters()]);
    const order = await planOrder(
      specs,
      {
        conversationId: env.conversationId,
        handles: env.handles,
        openAllowed,
        characters,
        checkSafety,
        spentBefore: env.spentBefore(env.conversationId),
        now: env.now(),
        newId: env.newId,
      },
      env.priceDeps,
    );
    env.addOrder(order);
    return orderSummary(order);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return `Error: ${message} ${NO_ORDER_TAIL}`;
  }
}

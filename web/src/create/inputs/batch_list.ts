// The list of images one edit runs over: when a mode takes a list, adding
// files and folders to it (the source joins as the first item), removing and
// clearing, and loading an item as the source.
import { thrownText } from "../../comfy/thrown_text";
import { cloudModelForIntent, requiredIntentInputs } from "../../cloud/roles";
import { useCreateStore, type CreateState, type MediaInput } from "../create_store";
import { acceptFiles, intakeMessage, LIST_LIMIT } from "./accept_files";
import { intakeImage, type IntakeDeps } from "./image_intake";

const LIST_INTENTS = new Set(["edit", "removebg", "upscale"]);

type LaneState = Pick<CreateState, "intent" | "backend" | "cloudImageModel" | "cloudVideoModel" | "cloudOpModel">;

/** True when the cloud edit model wants a painted mask with each image. */
export function cloudEditNeedsMask(state: LaneState): boolean {
  try {
    const id = cloudModelForIntent("edit", state);
    const inputs = requiredIntentInputs("edit", id);
    return Object.entries(inputs).some(([field, param]) => /mask/i.test(field) || /mask/i.test(param));
  } catch {
    return false;
  }
}

/** A list of images can run in this mode: not for modes that need a painted mask per image. */
export function modeTakesList(state: LaneState): boolean {
  if (!LIST_INTENTS.has(state.intent)) return false;
  if (state.intent === "edit" && state.backend === "cloud" && cloudEditNeedsMask(state)) return false;
  return true;
}

/** Create runs the list: two or more listed and the mode takes a list. */
export function shouldRunAsList(state: CreateState): boolean {
  return state.batchSources.length >= 2 && modeTakesList(state);
}

export function maskPerImageText(count: number): { text: string; remove: string } {
  return {
    text: "This model needs a painted mask for each image, so it edits one image at a time. Only the image above runs.",
    remove: `Remove the other ${count - 1}`,
  };
}

const store = () => useCreateStore.getState();

export async function blobOfInput(input: MediaInput): Promise<Blob> {
  if (input.blob) return input.blob;
  const response = await fetch(input.url);
  if (!response.ok) throw new Error(`the image could not be read (${response.status})`);
  return response.blob();
}

/** Makes a listed image the source; throws with the reason. */
export async function loadAsSource(input: MediaInput, deps: Partial<IntakeDeps> = {}): Promise<void> {
  const blob = await blobOfInput(input);
  const file = blob instanceof File && blob.name === input.name ? blob : new File([blob], input.name, { type: blob.type });
  store().setSource(await intakeImage(file, deps));
}

function inputOf(file: File): MediaInput {
  return { name: file.name, url: URL.createObjectURL(file), blob: file };
}

function sameFile(a: MediaInput, b: MediaInput): boolean {
  if (a.name !== b.name) return false;
  const sizeA = a.blob?.size;
  const sizeB = b.blob?.size;
  return sizeA === undefined || sizeB === undefined || sizeA === sizeB;
}

/** Adds image files to the source or the list; answers the message to show, or null. */
export async function addImagesToList(files: readonly File[], deps: Partial<IntakeDeps> = {}): Promise<string | null> {
  const state = store();
  const current = state.batchSources;
  const used = current.length || (state.source ? 1 : 0);
  const takesList = modeTakesList(state);
  const result = acceptFiles(files, takesList ? LIST_LIMIT - used : 1);
  const message = intakeMessage(result);
  const accepted = result.accepted as File[];
  if (!accepted.length) return message;

  if (!takesList || (!state.source && !current.length && accepted.length === 1)) {
    try {
      store().setSource(await intakeImage(accepted[0]!, deps));
    } catch (error) {
      return `Could not load ${accepted[0]!.name}: ${thrownText(error)}`;
    }
    return message;
  }

  const base: MediaInput[] = current.length
    ? [...current]
    : state.source
      ? [{ name: state.source.name || "source.png", url: state.source.url, blob: null }]
      : [];
  const list = [...base];
  for (const file of accepted) {
    const input = inputOf(file);
    if (list.some((item) => sameFile(item, input))) {
      URL.revokeObjectURL(input.url);
      continue;
    }
    list.push(input);
  }
  if (list.length < 2) return message;
  useCreateStore.setState({ batchSources: list.slice(0, LIST_LIMIT), mask: null });
  if (!store().source) {
    try {
      await loadAsSource(list[0]!, deps);
    } catch (error) {
      return `Could not load ${list[0]!.name}: ${thrownText(error)}`;
    }
  }
  return message;
}

/** Removes one listed image; the next becomes the source when the first goes. */
export async function removeFromList(index: number, deps: Partial<IntakeDeps> = {}): Promise<string | null> {
  const list = store().batchSources;
  if (index < 0 || index >= list.length) return null;
  const next = list.filter((_, i) => i !== index);
  if (next.length < 2) {
    store().setBatchSources([]);
    if (index === 0 && next[0]) return loadOrText(next[0], deps);
    return null;
  }
  store().setBatchSources(next);
  return index === 0 ? loadOrText(next[0]!, deps) : null;
}

async function loadOrText(input: MediaInput, deps: Partial<IntakeDeps>): Promise<string | null> {
  try {
    await loadAsSource(input, deps);
    return null;
  } catch (error) {
    return `Could not load ${input.name}: ${thrownText(error)}`;
  }
}

export function clearList(): void {
  store().setBatchSources([]);
}

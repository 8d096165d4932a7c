// A run with a local character selected: an image with the trigger word and
// the character's LoRA, or a chain of two renders, first an image of the
// character and then the video that starts from it.
import { isMacOS } from "../../bridge/shell";
import { localFetch } from "../../bridge/backend";
import { freeMemory, getImageUrl, uploadImage } from "../../comfy";
import {
  CHAIN_STEP_IMAGE,
  CHAIN_STEP_VIDEO,
  characterLoraFile,
  characterModelType,
  characterPlan,
  characterStartImage,
  characterStartPrompt,
  characterStartSize,
  videoLaneEmpty,
  withCharacterLora,
  withTriggerWord,
  withoutCharacterLoras,
  type CharacterPlan,
  type VideoModelLanes,
} from "../../characters";
import { useCreateStore, type CreateState, type GalleryItem, type SourceImage } from "../create_store";

export const NO_START_IMAGE_TEXT = "The character image did not come out, so the video did not start.";
export const MAC_NO_DRIVING_VIDEO_TEXT = "Add the driving video whose motion the character should copy.";
export const macTextOnlyText = (model: string) =>
  `${model} makes video from text only and cannot start from your character. Pick a model that takes a start image (LTX) or remove the character.`;

export interface ChainDeps {
  isMac(): boolean;
  freeComfyMemory(): Promise<unknown>;
  /** Puts a result into ComfyUI's input folder as a start image. */
  startImageFrom(item: GalleryItem): Promise<SourceImage>;
}

async function outputBlob(url: string): Promise<Blob> {
  try {
    const response = await fetch(url);
    if (response.ok) return await response.blob();
  } catch {
    // ComfyUI without CORS headers: through the backend below.
  }
  const response = await localFetch(url);
  if (!response.ok) throw new Error(`ComfyUI answered ${response.status} for the character image.`);
  return response.blob();
}

const realDeps: ChainDeps = {
  isMac: isMacOS,
  freeComfyMemory: () => freeMemory(),
  startImageFrom: async (item) => {
    const url = getImageUrl(item.filename ?? "", item.subfolder ?? "", item.comfyType ?? "output");
    const blob = await outputBlob(url);
    const filename = await uploadImage(new File([blob], item.filename ?? "character.png", { type: blob.type || "image/png" }));
    return { filename, url, width: item.width ?? 0, height: item.height ?? 0, name: item.filename };
  },
};

let deps: ChainDeps = realDeps;

export function setChainDeps(patch?: Partial<ChainDeps>): void {
  deps = patch ? { ...realDeps, ...patch } : realDeps;
}

const store = () => useCreateStore.getState();

/** The intent a character plan reads: the use tab renders images. */
function planIntent(state: CreateState): string {
  return state.intent === "character" ? "image" : state.intent;
}

function lanesOf(state: CreateState): VideoModelLanes {
  const rows = (list: CreateState["videoModelList"]) => list as unknown as VideoModelLanes["video"];
  return { video: rows(state.videoModelList), lipsync: rows(state.lipsyncModelList), motion: rows(state.motionModelList) };
}

function videoModelEntry(state: CreateState) {
  return state.videoModelList.find((entry) => entry.name === state.videoModel);
}

/** What a run with the selected character does, with the Mac's own refusals. */
export function planForState(state: CreateState): CharacterPlan {
  const intent = planIntent(state);
  const plan = characterPlan({
    character: state.selectedCharacter,
    intent,
    hasMask: state.mask !== null,
    imageModelType: state.imageModelType,
    baseInstalled: state.imageModelList.some((entry) => entry.type === characterModelType(state.selectedCharacter)),
    hasSource: state.source !== null,
    videoLaneEmpty: videoLaneEmpty(intent, lanesOf(state)),
    videoModel: state.videoModel,
  });
  if (plan.kind !== "chain" || !deps.isMac()) return plan;
  if (intent === "motion" && !state.videoInput) return { kind: "error", message: MAC_NO_DRIVING_VIDEO_TEXT };
  if (intent === "video" && videoModelEntry(state)?.startImage === "none") return { kind: "error", message: macTextOnlyText(state.videoModel) };
  return plan;
}

interface Chain {
  cancelled: boolean;
}

let chain: Chain | null = null;
/** While the chain drives the render, the render's own character check stands aside. */
let driving = false;

/** The character check inside a render: the plan's refusal, or null. */
export async function checkCharacter(state: CreateState): Promise<string | null> {
  if (driving || state.backend !== "local") return null;
  const plan = planForState(state);
  return plan.kind === "error" ? plan.message : null;
}

export function cancelChain(): void {
  if (chain) chain.cancelled = true;
}

const STEP_FIELDS = [
  "removebg",
  "utilityOp",
  "cloudOp",
  "mode",
  "imageSubMode",
  "videoSubMode",
  "imageModel",
  "imageModelType",
  "batchSize",
  "selectedLoras",
  "hiresFixEnabled",
  "improvePrompt",
  "transparentBackground",
  "references",
  "selectedVae",
  "clipSkip",
  "width",
  "height",
  "prompt",
  "source",
  "mask",
  "videoShots",
] as const satisfies readonly (keyof CreateState)[];

type StepFields = Pick<CreateState, (typeof STEP_FIELDS)[number]>;

function snapshot(state: CreateState): StepFields {
  const kept = {} as Record<string, unknown>;
  for (const key of STEP_FIELDS) kept[key] = state[key];
  return kept as StepFields;
}

/** Prefixes every progress line written during `run` with the step's label. */
async function labelled(label: string, run: () => Promise<void>): Promise<void> {
  const prefix = `${label} · `;
  const unsubscribe = useCreateStore.subscribe((state) => {
    const text = state.progressText;
    if (text && !text.startsWith(prefix)) useCreateStore.setState({ progressText: prefix + text });
  });
  try {
    await run();
  } finally {
    unsubscribe();
  }
}

function loraStrength(state: CreateState, file: string): number {
  return state.loraStrengths[file] ?? state.selectedLoras.find((l) => l.name === file)?.strength ?? 1;
}

async function renderImage(file: string, render: () => Promise<void>): Promise<void> {
  const state = store();
  const kept = { prompt: state.prompt, selectedLoras: state.selectedLoras };
  useCreateStore.setState({
    prompt: withTriggerWord(state.prompt, state.selectedCharacter),
    selectedLoras: withCharacterLora(state.selectedLoras, file, loraStrength(state, file)),
  });
  driving = true;
  try {
    await render();
  } finally {
    driving = false;
    useCreateStore.setState(kept);
  }
}

async function runChain(file: string, render: () => Promise<void>): Promise<void> {
  const state = store();
  const kept = snapshot(state);
  const intent = planIntent(state);
  const modelType = characterModelType(state.selectedCharacter);
  const model = state.imageModelList.find((entry) => entry.type === modelType);
  const run: Chain = { cancelled: false };
  chain = run;
  driving = true;
  store().setError(null);
  try {
    const before = state.gallery;
    const size = characterStartSize(state.width, state.height);
    useCreateStore.setState({
      removebg: false,
      utilityOp: null,
      cloudOp: null,
      mode: "image",
      imageSubMode: "text2img",
      imageModel: model?.name ?? state.imageModel,
      imageModelType: model?.type ?? modelType,
      batchSize: 1,
      selectedLoras: [{ name: file, strength: loraStrength(state, file) }],
      hiresFixEnabled: false,
      improvePrompt: false,
      transparentBackground: false,
      references: [],
      selectedVae: "auto",
      clipSkip: 0,
      ...size,
      prompt: characterStartPrompt(intent, state.prompt, state.selectedCharacter),
      source: null,
      mask: null,
      videoShots: [],
    });
    await labelled(CHAIN_STEP_IMAGE, render);
    if (run.cancelled || store().error) return;
    const item = characterStartImage(before, store().gallery);
    if (!item) {
      store().setError(NO_START_IMAGE_TEXT);
      return;
    }
    if (!deps.isMac()) await deps.freeComfyMemory().catch((error: unknown) => console.warn("[characters] freeing ComfyUI memory failed", error));
    const start = await deps.startImageFrom(item);
    if (run.cancelled) return;
    useCreateStore.setState({
      ...kept,
      ...(intent === "video" ? { videoSubMode: "i2v" as const } : {}),
      selectedLoras: withoutCharacterLoras(kept.selectedLoras),
      source: start,
    });
    await labelled(CHAIN_STEP_VIDEO, render);
  } catch (error) {
    if (!run.cancelled) store().setError(error instanceof Error ? error.message : String(error));
  } finally {
    driving = false;
    if (chain === run) chain = null;
    const error = store().error;
    useCreateStore.setState(kept);
    // The restored fields may re-derive the lane; the error of a step stays shown.
    if (error && store().error !== error) store().setError(error);
  }
}

/** Runs Create on the local lane with the selected character taken into account. */
export async function generateWithCharacter(render: () => Promise<void>): Promise<void> {
  const state = store();
  if (state.backend !== "local" || !characterLoraFile(state.selectedCharacter)) return render();
  const plan = planForState(state);
  if (plan.kind === "error") {
    store().setError(plan.message);
    return;
  }
  if (plan.kind === "image") return renderImage(plan.file, render);
  if (plan.kind === "chain") return runChain(plan.file, render);
  return render();
}

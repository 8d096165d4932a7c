// The pieces of the Create screen that other parts of the Create view
// build, in one place: the engine provider, the setup cards, the gallery and
// result view, the input strips, the settings panel, the mask editor, the
// workflow manager, the character pieces and the cloud lane's lines.
// Until a piece is in the tree its place stays empty here.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useCreate } from "../run/use_create";
import type { CreateExpValue } from "../readiness/types";
import { uploadImage } from "../../comfy/files";
import { useCreateStore, type GalleryItem } from "../create_store";
import { mediaUrl } from "../gallery";
import { WRONG_TYPE_TEXT, loadFailedText, galleryLoadFailedText } from "./stage_rules";

const Nothing = (_props?: unknown): ReactNode => null;

const LeastContext = createContext<CreateExpValue | null>(null);

function LeastProvider({ children }: { children: ReactNode }) {
  const run = useCreate();
  const value = useMemo<CreateExpValue>(
    () => ({
      generate: run.generate,
      cancel: run.cancel,
      enhanceVideo: async () => {},
      makeVoice: async () => false,
      samplerList: [],
      schedulerList: [],
      loraList: [],
      loraKeys: {},
      loraAlpha: {},
      vaeList: ["auto"],
      refreshModelLists: async () => {},
      connected: null,
      modelsLoaded: false,
      modelLoadError: null,
      mlxMissing: { image: false, video: false },
      comfyOnCpu: false,
      comfyCpuBanner: null,
      installCapability: async () => {},
      installModelBundle: async () => {},
      cloudAvailable: false,
      quota: null,
      refreshQuota: async () => {},
    }),
    [run],
  );
  return <LeastContext.Provider value={value}>{children}</LeastContext.Provider>;
}

export const CreateExpProvider = LeastProvider;

export function useCreateExp(): CreateExpValue {
  const value = useContext(LeastContext);
  if (!value) throw new Error("The Create screen's engine provider is missing.");
  return value;
}

/** The bundle card the stage is due for, or null. */
export function bundleCardKind(_args: Record<string, unknown>): string | null {
  return null;
}

export const CapabilitySetupCard: (props: { capability: string }) => ReactNode = Nothing;
export const BundleSetupCard: (props: { kind: string }) => ReactNode = Nothing;

export { GalleryPanel, ResultView, FullScreenHost, useShownResult, pickResult, GALLERY_DRAG_TYPE, mediaUrl as resultMediaUrl } from "../gallery";
export const ReferenceStrip: () => ReactNode = Nothing;
export const BatchListPanel: () => ReactNode = Nothing;

export { QuickParams, AdvancedSettingsButton } from "../settings_panel";
export { MaskEditor } from "../mask_editor";
export const WorkflowsDialog: (props: { open: boolean; onClose: () => void }) => ReactNode = Nothing;

export { CloudCreditLine, CloudRetentionNotice } from "../cloud_lane";

export const CharacterInputs: () => ReactNode = Nothing;
export const CharacterNote: () => ReactNode = Nothing;
export const TrainPhotoArea: () => ReactNode = Nothing;

const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);

function readDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(blob);
  });
}

function imageSize(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error("the image could not be decoded, use PNG, JPG or WebP"));
    img.src = url;
  });
}

async function sourceFrom(blob: Blob, name: string): Promise<void> {
  const url = await readDataUrl(blob);
  const { width, height } = await imageSize(url);
  const state = useCreateStore.getState();
  const filename = state.backend === "cloud" ? "" : await uploadImage(new File([blob], name, { type: blob.type }));
  state.setSource({ filename, url, width, height, name });
}

/** Files dropped or picked on the stage: the first image becomes the source. Answers the message to show, or null. */
export async function acceptIntoStage(files: File[] | DataTransfer, _options: { folder: boolean }): Promise<string | null> {
  const list = Array.isArray(files) ? files : [...files.files];
  const file = list.find((entry) => IMAGE_TYPES.has(entry.type));
  if (!file) return WRONG_TYPE_TEXT;
  try {
    await sourceFrom(file, file.name);
    return null;
  } catch (error) {
    return loadFailedText(error instanceof Error ? error.message : String(error));
  }
}


/** A gallery image becomes the source. Answers the message to show, or null. */
export async function pickGalleryImage(item: GalleryItem): Promise<string | null> {
  try {
    const answer = await fetch(mediaUrl(item));
    if (!answer.ok) throw new Error(`the image answered ${answer.status}`);
    const blob = await answer.blob();
    await sourceFrom(blob, item.filename ?? `${item.id}.png`);
    return null;
  } catch (error) {
    return galleryLoadFailedText(error instanceof Error ? error.message : String(error));
  }
}

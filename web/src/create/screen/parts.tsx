// The pieces of the Create screen that other parts of the Create view
// build, in one place: the engine provider, the setup cards, the gallery and
// result view, the input strips, the settings panel, the mask editor, the
// workflow manager, the character pieces and the cloud lane's lines.
// Until a piece is in the tree its place stays empty here.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useCreate } from "../run/use_create";
import type { CreateExpValue } from "../readiness/types";
import { thrownText } from "../../comfy/thrown_text";
import type { GalleryItem } from "../create_store";
import { mediaUrl } from "../gallery";
import { addImagesToList, loadAsSource } from "../inputs/batch_list";
import { filesFromDrop, filesFromPicker } from "../inputs/folder_files";
import { galleryLoadFailedText, loadFailedText } from "./stage_rules";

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

/** Files dropped or picked on the stage become the source or a list. Answers the message to show, or null. */
export async function acceptIntoStage(files: File[] | DataTransfer, options: { folder: boolean }): Promise<string | null> {
  try {
    const list = Array.isArray(files) ? filesFromPicker(files, options) : await filesFromDrop(files);
    return await addImagesToList(list);
  } catch (error) {
    return loadFailedText(thrownText(error));
  }
}

/** A gallery image becomes the source. Answers the message to show, or null. */
export async function pickGalleryImage(item: GalleryItem): Promise<string | null> {
  try {
    await loadAsSource({ name: item.filename ?? `${item.id}.png`, url: mediaUrl(item) });
    return null;
  } catch (error) {
    return galleryLoadFailedText(thrownText(error));
  }
}

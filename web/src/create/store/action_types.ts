// The actions of the Create store, by group.
import type { QualityLevel } from "./defaults";
import type { CreateFields } from "./fields";
import type {
  BatchRun,
  CharacterTab,
  CloudVoice,
  CreateBackend,
  CreateCaps,
  CreateMode,
  FixupPrompt,
  GalleryItem,
  Intent,
  MediaInput,
  ModelListEntry,
  ProgressPhase,
  SelectedCharacter,
  SourceImage,
  VhsInstallPrompt,
} from "./types";

export interface ParamActions {
  setPrompt: (text: string) => void;
  setNegativePrompt: (text: string) => void;
  setSampler: (name: string) => void;
  setScheduler: (name: string) => void;
  setSteps: (v: number) => void;
  setHiresSteps: (v: number) => void;
  setCfgScale: (v: number) => void;
  setSize: (width: number, height: number) => void;
  setSeed: (v: number) => void;
  setBatchSize: (v: number) => void;
  setFrames: (v: number) => void;
  setFps: (v: number) => void;
  setCloudFps: (v: number) => void;
  setCloudFrames: (v: number) => void;
  setDenoise: (v: number) => void;
  setEditStrength: (v: number) => void;
  setHiresFixEnabled: (v: boolean) => void;
  setHiresScale: (v: number) => void;
  setHiresDenoise: (v: number) => void;
  setHiresUpscaleMethod: (v: string) => void;
  setClipSkip: (v: number) => void;
  setGrowMaskBy: (v: number) => void;
  setMusicDuration: (v: number) => void;
  setMusicLyrics: (text: string) => void;
  setTalkingWords: (text: string) => void;
  setMusicHowtoSeen: (v: boolean) => void;
  setCloudImageCount: (v: number) => void;
  setImproveWith: (v: string) => void;
  setQwenTextEncoder: (v: string) => void;
  setImprovePrompt: (v: boolean) => void;
  setTransparentBackground: (v: boolean) => void;
  setVideoShotCount: (n: number) => void;
  setVideoShot: (index: number, text: string) => void;
  setTriggerWord: (text: string) => void;
  setTrainSteps: (v: number) => void;
  setTrainCaption: (name: string, text: string) => void;
  setTrainVramPreset: (v: string) => void;
  setUpscaleFactor: (v: number) => void;
  setTargetResolution: (v: string) => void;
  setMacUpscaleScale: (v: number) => void;
  setSelectedVae: (v: string) => void;
  setShowNegative: (v: boolean) => void;
  setExpertOpen: (v: boolean) => void;
  setVideoBackend: (v: string) => void;
}

export interface ModelActions {
  setMode: (mode: CreateMode) => void;
  setImageModel: (name: string, type: string) => void;
  setVideoModel: (name: string) => void;
  setImageQuality: (level: QualityLevel) => void;
  setLocalOpModel: (name: string) => void;
  setIntent: (intent: Intent | string) => void;
  setBackend: (backend: CreateBackend) => void;
  resetParamsToModelDefaults: () => void;
  setImageModelList: (list: ModelListEntry[]) => void;
  setVideoModelList: (list: ModelListEntry[]) => void;
  setAudioModelList: (list: ModelListEntry[]) => void;
  setLipsyncModelList: (list: ModelListEntry[]) => void;
  setMotionModelList: (list: ModelListEntry[]) => void;
  setUpscaleModelList: (list: ModelListEntry[]) => void;
  setTextEncoderList: (list: string[]) => void;
  setMlxEnhancerList: (list: string[]) => void;
  setMlxUpscale: (v: boolean) => void;
  setComfyRunning: (v: boolean) => void;
  setCaps: (caps: Partial<CreateCaps>) => void;
  setCloudImageModel: (id: string) => void;
  setCloudVideoModel: (id: string) => void;
  setCloudOpModel: (id: string) => void;
  setCloudStudioOptions: (options: Record<string, unknown>) => void;
  setCloudStudioCredits: (credits: number | null) => void;
  // LoRAs and characters
  toggleLora: (name: string) => void;
  clearLoras: () => void;
  keepListedLoras: (names: readonly string[]) => void;
  setLoraStrengthFor: (name: string, v: number) => void;
  setSelectedCharacter: (character: SelectedCharacter | null) => void;
  setCharacterTab: (tab: CharacterTab) => void;
  bumpCharactersVersion: () => void;
  setLoraListKey: (names: readonly string[]) => void;
}

export interface InputActions {
  setSource: (img: SourceImage | null) => void;
  addReference: (img: SourceImage) => void;
  removeReference: (index: number) => void;
  setReferences: (list: SourceImage[]) => void;
  setMask: (mask: SourceImage | null) => void;
  setBatchSources: (list: MediaInput[]) => void;
  setBatchRun: (run: BatchRun | null) => void;
  setAudioInput: (input: MediaInput | null) => void;
  setVoiceFromJob: (voice: CloudVoice | null) => void;
  setVideoInput: (input: MediaInput | null) => void;
  setExtendSource: (source: unknown) => void;
  addTrainImages: (list: MediaInput[]) => void;
  removeTrainImage: (name: string) => void;
  clearTrainImages: () => void;
}

export interface RunActions {
  setIsGenerating: (v: boolean) => void;
  setProgress: (value: number, text?: string) => void;
  setProgressPhase: (phase: ProgressPhase) => void;
  setCurrentPromptId: (id: string | null) => void;
  setError: (text: string | null) => void;
  setLastGenTime: (text: string | null) => void;
  setComfyCorsBlocked: (v: boolean) => void;
  setVhsInstallPrompt: (prompt: VhsInstallPrompt | null) => void;
  setFixupPrompt: (prompt: FixupPrompt | null) => void;
}

export interface GalleryActions {
  addToGallery: (item: GalleryItem) => void;
  updateGalleryItem: (id: string, patch: Partial<GalleryItem>) => void;
  mergeGallery: (items: GalleryItem[]) => void;
  removeFromGallery: (id: string) => Promise<void>;
  clearGallery: () => void;
  addGalleryFolder: (name: string) => string | null;
  renameGalleryFolder: (id: string, name: string) => void;
  removeGalleryFolder: (id: string) => void;
  moveToGalleryFolder: (ids: readonly string[], folderId: string | null) => void;
  setGalleryFolderOpen: (id: string | null) => void;
  addToPromptHistory: (text: string) => void;
  removeFromPromptHistory: (text: string) => void;
  clearPromptHistory: () => void;
}

export type CreateActions = ParamActions & ModelActions & InputActions & RunActions & GalleryActions;
export type CreateState = CreateFields & CreateActions;

export type StorePatch = Partial<CreateFields>;
export type StoreSet = (patch: StorePatch | ((state: CreateState) => StorePatch)) => void;
export type StoreGet = () => CreateState;

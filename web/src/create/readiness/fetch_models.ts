// The model inventory of the Create view: asks the Mac engines and ComfyUI
// which models, samplers and schedulers they have, puts the lists in the
// store, repairs the stored picks, and says whether the engine answers.
import { thrownText } from "../../comfy/thrown_text";
import { ref2vFamily, type VideoBackend } from "../../comfy/models";
import { buildMlxImageModels, installedEnhancerIds, mergeImageModels, mlxUpscalerInstalled } from "../../mac/mlx_image";
import { macVideoEntry } from "../../mac/mac_video_models";
import { useCreateStore, type ModelListEntry } from "../create_store";
import { inventoryDeps } from "./inventory_deps";
import type { ConnectionState, MlxMissing } from "./types";

export const LOADING_TEXT = "ComfyUI is loading models... This can take a moment after startup.";
export const NOT_RUNNING_TEXT = "ComfyUI is not running. Start it from Settings or wait for auto-start.";
export const MAC_NOT_SET_UP_TEXT =
  "The local image engine is not set up on this Mac yet — a one-time setup is needed before local generation works.";
export const MUSIC_MODEL_NAME = "ACE-Step 1.5 Turbo";
/** Reads of two empty lists that still count as ComfyUI loading. */
export const EMPTY_READS_WHILE_LOADING = 12;

export const FALLBACK_SAMPLERS = ["euler", "euler_ancestral", "dpmpp_2m", "dpmpp_2m_sde", "dpmpp_sde", "uni_pc", "ddim"];
export const FALLBACK_SCHEDULERS = ["normal", "karras", "simple", "exponential", "sgm_uniform"];

export interface InventoryReport {
  connected: ConnectionState;
  modelsLoaded: boolean;
  modelLoadError: string | null;
  samplerList: string[];
  schedulerList: string[];
  mlxMissing: MlxMissing;
  /** The ComfyUI video backend the lists were read with. */
  videoBackend: VideoBackend;
}

interface MacLists {
  image: ModelListEntry[];
  video: ModelListEntry[];
  motion: ModelListEntry[];
  music: ModelListEntry[];
}

const store = () => useCreateStore.getState();

async function orEmpty<T>(read: () => Promise<T[]>): Promise<T[]> {
  try {
    return (await read()) ?? [];
  } catch {
    return [];
  }
}

async function orFallback(read: () => Promise<string[]>, fallback: string[]): Promise<string[]> {
  const list = await orEmpty(read);
  return list.length > 0 ? list : [...fallback];
}

async function readMacLists(): Promise<MacLists> {
  const deps = inventoryDeps();
  const lists: MacLists = { image: [], video: [], motion: [], music: [] };
  let usable = false;
  try {
    const status = await deps.mlxStatus();
    usable = status?.installed === true && status?.broken !== true;
  } catch {
    usable = false;
  }
  if (usable) {
    const catalogue = await orEmpty(deps.mlxImageModels);
    lists.image = buildMlxImageModels(catalogue) as unknown as ModelListEntry[];
    store().setMlxEnhancerList(installedEnhancerIds(catalogue));
    store().setMlxUpscale(mlxUpscalerInstalled(catalogue));
  }
  const video = (await orEmpty(deps.macVideoModels)).filter((model) => model.installed === true);
  lists.video = video.map((model) => macVideoEntry(model) as unknown as ModelListEntry);
  lists.motion = lists.video.filter((entry) => entry.mlxVideo?.motion === true);
  try {
    const music = await deps.macMusicStatus();
    if (music?.installed === true) lists.music = [{ name: MUSIC_MODEL_NAME, type: "acestep" }];
  } catch {
    lists.music = [];
  }
  return lists;
}

/** The picks after a fresh list: the first model where the stored one is gone, a listed one with its current type. */
function repairPicks(image: ModelListEntry[], video: ModelListEntry[]): void {
  const state = store();
  if (image.length === 0) {
    if (state.imageModel) useCreateStore.setState({ imageModel: "", imageModelType: "unknown" });
  } else {
    const listed = image.find((entry) => entry.name === state.imageModel);
    if (!state.imageModel) {
      store().setImageModel(image[0].name, image[0].type ?? "unknown");
    } else if (!listed) {
      console.warn(`[create] Image model "${state.imageModel}" is not listed any more; using "${image[0].name}".`);
      store().setImageModel(image[0].name, image[0].type ?? "unknown");
    } else if (listed.type && listed.type !== state.imageModelType) {
      store().setImageModel(listed.name, listed.type);
    }
  }
  const now = store();
  if (video.length === 0) {
    if (now.videoModel) useCreateStore.setState({ videoModel: "" });
  } else if (!video.some((entry) => entry.name === now.videoModel)) {
    if (now.videoModel) console.warn(`[create] Video model "${now.videoModel}" is not listed any more; using "${video[0].name}".`);
    store().setVideoModel(video[0].name);
  }
}

/** Forgets stored model names that no list offers any more. */
function clearStalePicks(): void {
  const state = store();
  const patch: Record<string, string> = {};
  if (state.imageModel) {
    console.warn(`[create] Clearing the stored image model "${state.imageModel}": ComfyUI lists no models.`);
    Object.assign(patch, { imageModel: "", imageModelType: "unknown" });
  }
  if (state.videoModel) {
    console.warn(`[create] Clearing the stored video model "${state.videoModel}": ComfyUI lists no models.`);
    patch.videoModel = "";
  }
  if (Object.keys(patch).length > 0) useCreateStore.setState(patch);
}

/**
 * One inventory read. Keeps the count of empty reads between calls, so a
 * ComfyUI that is still loading gets its grace before the lists count as empty.
 */
export class ModelInventory {
  private emptyReads = 0;
  private inFlight: Promise<void> | null = null;

  constructor(private readonly report: (patch: Partial<InventoryReport>) => void) {}

  /** Reads the inventory; a call while a read runs joins that read. */
  fetch(): Promise<void> {
    this.inFlight ??= this.read().finally(() => {
      this.inFlight = null;
    });
    return this.inFlight;
  }

  private async read(): Promise<void> {
    const deps = inventoryDeps();
    try {
      const mac = deps.isMac() ? await readMacLists() : null;
      if (mac) this.report({ mlxMissing: { image: mac.image.length === 0, video: mac.video.length === 0 } });

      const connected = await deps.probe().catch(() => false);
      this.report({ connected });
      store().setComfyRunning(connected);

      if (!connected) {
        if (mac && (mac.image.length > 0 || mac.video.length > 0)) {
          this.putMacLists(mac);
          return;
        }
        this.report({ modelsLoaded: false, modelLoadError: mac ? MAC_NOT_SET_UP_TEXT : NOT_RUNNING_TEXT });
        return;
      }
      await this.readComfy(mac);
    } catch (error) {
      const message = thrownText(error);
      this.report({ modelLoadError: `Failed to load models: ${message || "ComfyUI API error"}` });
    }
  }

  private putMacLists(mac: MacLists): void {
    const s = store();
    s.setImageModelList(mac.image);
    s.setVideoModelList(mac.video);
    s.setMotionModelList(mac.motion);
    s.setAudioModelList(mac.music);
    const state = store();
    const listed = mac.image.find((entry) => entry.name === state.imageModel) ?? mac.image[0];
    if (listed) store().setImageModel(listed.name, listed.type ?? "unknown");
    if (mac.video.length > 0 && !mac.video.some((entry) => entry.name === state.videoModel)) store().setVideoModel(mac.video[0].name);
    this.report({ modelsLoaded: true, modelLoadError: null });
  }

  private async readComfy(mac: MacLists | null): Promise<void> {
    const deps = inventoryDeps();
    await deps.refreshComfyModels().catch(() => false);
    const [image, video, samplers, schedulers, backend, , audio, lipsync, motion, upscale] = await Promise.all([
      orEmpty(deps.imageModels),
      orEmpty(deps.videoModels),
      orFallback(deps.samplers, FALLBACK_SAMPLERS),
      orFallback(deps.schedulers, FALLBACK_SCHEDULERS),
      deps.videoBackend().catch((): VideoBackend => "none"),
      deps.nodeInfo().catch(() => ({})),
      orEmpty(deps.audioModels),
      orEmpty(deps.lipsyncModels),
      orEmpty(deps.motionModels),
      orEmpty(deps.upscaleModels),
    ]);
    const textEncoders = await orEmpty(deps.textEncoders);

    const names = new Set(video.map((entry) => entry.name));
    const videoList = [...video, ...motion.filter((entry) => ref2vFamily(entry.name) !== null && !names.has(entry.name))];
    const imageList = mac ? mergeImageModels(image, mac.image) : image;
    const s = store();
    s.setImageModelList(imageList);
    s.setVideoModelList(mac ? mergeImageModels(videoList, mac.video) : videoList);
    s.setAudioModelList(audio.length > 0 || !mac ? audio : mac.music);
    s.setLipsyncModelList(lipsync);
    s.setMotionModelList(motion);
    s.setUpscaleModelList(upscale);
    s.setTextEncoderList(textEncoders);
    this.report({ samplerList: samplers, schedulerList: schedulers, videoBackend: backend });

    const finalVideo = store().videoModelList;
    if (imageList.length === 0 && finalVideo.length === 0) {
      this.emptyReads += 1;
      if (this.emptyReads <= EMPTY_READS_WHILE_LOADING) {
        this.report({ modelsLoaded: false, modelLoadError: LOADING_TEXT });
        return;
      }
      clearStalePicks();
      this.report({ modelsLoaded: true, modelLoadError: null });
      return;
    }
    this.emptyReads = 0;
    this.report({ modelsLoaded: true, modelLoadError: null });
    repairPicks(imageList, finalVideo);
  }
}

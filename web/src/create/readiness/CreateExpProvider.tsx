// The engine provider of the Create screen: keeps the model inventory and the
// side lists fresh, routes Create and Cancel to the right lane, and offers
// the one-click setups. Lives as long as the screen.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { refreshQuota } from "../../cloud/studio_quote";
import { cpuRenderFacts, cpuStartNotice, setRenderSurfaceOpen } from "../../handoff";
import { MLX_LORAS_CHANGED } from "../../mac/mlx_loras";
import { hasCloudAccess, useCloudAccountStore } from "../../stores/cloud_account_store";
import { enhanceVideo, makeVoice } from "../cloud_lane";
import { uploadCloudInputs } from "../inputs/image_intake";
import { useCreate } from "../run";
import { useCreateStore } from "../create_store";
import { installCapability } from "./capability_setup";
import { installModelBundle } from "./bundle_setup";
import { CreateExpContext } from "./context";
import { FALLBACK_SAMPLERS, FALLBACK_SCHEDULERS, ModelInventory, type InventoryReport } from "./fetch_models";
import { routeCancel, routeGenerate } from "./generate_route";
import { installCreateHooks } from "./install_hooks";
import { AUTO_VAE, readModelLists, type ModelListsReport } from "./model_lists";
import type { CreateExpValue } from "./types";

export const MODEL_DOWNLOADED_EVENT = "comfyui-model-downloaded";
/** After a model download the lists are read at once and again after these delays. */
export const DOWNLOAD_REREAD_MS = [2_000, 6_000] as const;
export const FOCUS_REREAD_MIN_MS = 30_000;
export const ERROR_POLL_MS = 3_000;

/** The quota grants credits when it carries a positive credit limit. */
export function quotaGrantsCredits(quota: Record<string, unknown> | null): boolean {
  const limits = quota?.limits;
  const credits = limits && typeof limits === "object" ? (limits as Record<string, unknown>).credits : undefined;
  return typeof credits === "number" && credits > 0;
}

const INITIAL_INVENTORY: InventoryReport = {
  connected: null,
  modelsLoaded: false,
  modelLoadError: null,
  samplerList: [...FALLBACK_SAMPLERS],
  schedulerList: [...FALLBACK_SCHEDULERS],
  mlxMissing: { image: false, video: false },
  videoBackend: "none",
};

const INITIAL_LISTS: ModelListsReport = { loraList: [], loraKeys: {}, loraAlpha: {}, vaeList: [AUTO_VAE] };

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function CreateExpProvider({ children }: { children: ReactNode }) {
  const local = useCreate();
  const [inventory, setInventory] = useState<InventoryReport>(INITIAL_INVENTORY);
  const [lists, setLists] = useState<ModelListsReport>(INITIAL_LISTS);
  const [cpu, setCpu] = useState<{ onCpu: boolean; banner: string | null }>({ onCpu: false, banner: null });
  const mounted = useRef(true);

  const report = useCallback((patch: Partial<InventoryReport>) => {
    if (mounted.current) setInventory((before) => ({ ...before, ...patch }));
  }, []);
  const inventoryReader = useMemo(() => new ModelInventory(report), [report]);
  const fetchModels = useCallback(() => inventoryReader.fetch(), [inventoryReader]);
  const refreshModelLists = useCallback(async () => {
    const next = await readModelLists().catch(() => null);
    if (next && mounted.current) setLists(next);
  }, []);

  // Mount: the hooks, the render surface, and the first reads.
  useEffect(() => {
    mounted.current = true;
    installCreateHooks();
    setRenderSurfaceOpen(true);
    void fetchModels();
    void refreshModelLists();
    return () => {
      mounted.current = false;
      setRenderSurfaceOpen(false);
    };
  }, [fetchModels, refreshModelLists]);

  // A finished model download: now, and twice more while ComfyUI catches up.
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const onDownloaded = () => {
      void fetchModels();
      void refreshModelLists();
      for (const delay of DOWNLOAD_REREAD_MS) {
        const timer = setTimeout(() => {
          timers.delete(timer);
          void fetchModels();
        }, delay);
        timers.add(timer);
      }
    };
    const onLorasChanged = () => void refreshModelLists();
    window.addEventListener(MODEL_DOWNLOADED_EVENT, onDownloaded);
    window.addEventListener(MLX_LORAS_CHANGED, onLorasChanged);
    return () => {
      window.removeEventListener(MODEL_DOWNLOADED_EVENT, onDownloaded);
      window.removeEventListener(MLX_LORAS_CHANGED, onLorasChanged);
      for (const timer of timers) clearTimeout(timer);
    };
  }, [fetchModels, refreshModelLists]);

  // Coming back to the window: at most every 30 s, never during a render.
  useEffect(() => {
    let last = Date.now();
    const onBack = () => {
      if (document.visibilityState === "hidden") return;
      if (useCreateStore.getState().isGenerating) return;
      if (Date.now() - last < FOCUS_REREAD_MIN_MS) return;
      last = Date.now();
      void fetchModels();
      void refreshModelLists();
    };
    window.addEventListener("focus", onBack);
    document.addEventListener("visibilitychange", onBack);
    return () => {
      window.removeEventListener("focus", onBack);
      document.removeEventListener("visibilitychange", onBack);
    };
  }, [fetchModels, refreshModelLists]);

  // While a load error shows and nothing is loaded, read again every 3 s.
  const polling = Boolean(inventory.modelLoadError) && !inventory.modelsLoaded;
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => void fetchModels(), ERROR_POLL_MS);
    return () => clearInterval(timer);
  }, [polling, fetchModels]);

  // A trained or removed character changes the LoRA list.
  const charactersVersion = useCreateStore((s) => s.charactersVersion);
  const firstVersion = useRef(charactersVersion);
  useEffect(() => {
    if (charactersVersion === firstVersion.current) return;
    void refreshModelLists();
  }, [charactersVersion, refreshModelLists]);

  // The cloud lane needs an account with access and credits. The quota is
  // read for each signed-in user; until that read is back the lane is kept.
  const account = useCloudAccountStore();
  const cloudAvailable = hasCloudAccess(account) && quotaGrantsCredits(account.quota);
  const userId = account.user?.id ?? null;
  const [quotaReadFor, setQuotaReadFor] = useState<string | null>(null);
  useEffect(() => {
    if (!userId) return;
    let live = true;
    void refreshQuota().finally(() => live && setQuotaReadFor(userId));
    return () => {
      live = false;
    };
  }, [userId]);
  const quotaPending = userId !== null && quotaReadFor !== userId;
  const backend = useCreateStore((s) => s.backend);
  useEffect(() => {
    if (!cloudAvailable && backend === "cloud" && account.status !== "probing" && !quotaPending) useCreateStore.getState().setBackend("local");
  }, [cloudAvailable, backend, account.status, quotaPending]);

  // The local lane connecting: inputs made on the cloud lane go to ComfyUI.
  const connectedLocal = inventory.connected === true && backend === "local";
  useEffect(() => {
    if (connectedLocal) void uploadCloudInputs().catch(() => undefined);
  }, [connectedLocal]);

  // ComfyUI answering: is it on the processor?
  const connected = inventory.connected === true;
  useEffect(() => {
    if (!connected) return;
    let live = true;
    void cpuRenderFacts().then((facts) => {
      if (!live) return;
      const banner = cpuStartNotice(facts);
      setCpu({ onCpu: facts?.startedCpu === true, banner: banner || null });
    });
    return () => {
      live = false;
    };
  }, [connected]);

  const latestLocal = useLatest(local);
  const value = useMemo<CreateExpValue>(
    () => ({
      generate: () => routeGenerate(latestLocal.current),
      cancel: () => routeCancel(latestLocal.current),
      enhanceVideo,
      makeVoice,
      samplerList: inventory.samplerList,
      schedulerList: inventory.schedulerList,
      loraList: lists.loraList,
      loraKeys: lists.loraKeys,
      loraAlpha: lists.loraAlpha,
      vaeList: lists.vaeList,
      refreshModelLists,
      connected: inventory.connected,
      modelsLoaded: inventory.modelsLoaded,
      modelLoadError: inventory.modelLoadError,
      mlxMissing: inventory.mlxMissing,
      comfyOnCpu: cpu.onCpu,
      comfyCpuBanner: cpu.banner,
      installCapability,
      installModelBundle: (kind, onStatus, signal) => installModelBundle(kind, onStatus, signal, { refreshInventory: fetchModels }),
      cloudAvailable,
      quota: account.quota,
      refreshQuota,
    }),
    [inventory, lists, cpu, cloudAvailable, account.quota, refreshModelLists, fetchModels, latestLocal],
  );

  return <CreateExpContext.Provider value={value}>{children}</CreateExpContext.Provider>;
}

// The window's start-up work, run once per page when App mounts. Every
// backend call here is fire-and-forget: a failure leaves that step idle.
import { backendCall } from "../../bridge/backend";
import { readComfyAddress } from "../../comfy/address";
export { readComfyAddress };
import { isDesktopShell } from "../../bridge/shell";
import { syncCustomModelDir } from "../../comfy";
import { startDownloadLimitSync } from "../../downloads";
import { useSettingsStore } from "../../stores/settings_store";
import { runStartupStep } from "./startup_step";
import { firstFramePainted } from "../../boot/first_frame";
import { hydrateCivitaiApiKey } from "../../create/workflow_store";
import { plugCreateCatalogue } from "../../create/catalogue";
import { initTtsCheck, initWhisperCheck } from "../../voice";
import { remote } from "../ports";
import { startOllamaAddressSync } from "./ollama_address";
import { runStaleScan, STALE_SCAN_DELAY_MS } from "./stale_models";
import { whenShell } from "./when_shell";
import { startReaPluginSync } from "../../agent/rea_sync";

const ignore = () => {};

// The calls App makes on mount.
export function runMountCalls(): void {
  plugCreateCatalogue();
  if (isDesktopShell()) {
    backendCall("show_window").catch(ignore);
    void runStartupStep(useSettingsStore.getState().settings).catch(ignore);
    // Like the other credential reads, after the first frame: the first one
    // may wait for the keyring daemon to start.
    void firstFramePainted().then(hydrateCivitaiApiKey).catch(ignore);
    void syncCustomModelDir(String(useSettingsStore.getState().settings.hfDownloadPathOverride ?? "")).catch(ignore);
    startDownloadLimitSync();
    try {
      remote()?.startPageTitleSync?.();
    } catch {
      // the title keeps its last value
    }
  }
  void initWhisperCheck().catch(ignore);
  void initTtsCheck().catch(ignore);
}

export function startComfyGpuModeSync(): () => void {
  const send = (mode: unknown) =>
    backendCall("set_comfy_gpu_mode", { mode: typeof mode === "string" && mode ? mode : "auto" }).catch(ignore);
  send(useSettingsStore.getState().settings.comfyGpuMode);
  return useSettingsStore.subscribe((state, previous) => {
    if (state.settings.comfyGpuMode !== previous.settings.comfyGpuMode) send(state.settings.comfyGpuMode);
  });
}

// The backend's marker says onboarding is not done while the settings say it
// is (an older marker lost): the marker is written again.
export async function repairOnboardingMarker(): Promise<void> {
  if (!isDesktopShell() || useSettingsStore.getState().settings.onboardingDone !== true) return;
  try {
    if ((await backendCall("is_onboarding_done")) !== true) await backendCall("set_onboarding_done");
  } catch {
    // tried again on the next start
  }
}

export function scheduleStaleScan(delayMs = STALE_SCAN_DELAY_MS): () => void {
  if (!isDesktopShell()) return ignore;
  const timer = setTimeout(() => void runStaleScan().catch(ignore), delayMs);
  return () => clearTimeout(timer);
}

// The services that run for the page's lifetime; answers their stop.
export function startServices(): () => void {
  const stops = [startOllamaAddressSync(), startComfyGpuModeSync(), startReaPluginSync()];
  void readComfyAddress();
  stops.push(
    whenShell(() => {
      try {
        void Promise.resolve(remote()?.refreshStatus()).catch(ignore);
      } catch {
        // the panel reads its status when opened
      }
    }),
  );
  return () => stops.forEach((stop) => stop());
}

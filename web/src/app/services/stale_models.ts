// The stale-model scan at start-up and the refresh of stale Ollama models.
import { create } from "zustand";
import { isDesktopShell } from "../../bridge/shell";
import { checkConnection, checkModelCapability, loadModel, pullModel, pullModelDesktop, scanInstalledModels } from "../../backends/ollama";
import { logger } from "../../bridge/logger";
import { useRunStore } from "../../runs/run_store";
import { useModelHealthStore } from "../../models/model_health_store";

export const STALE_SCAN_SESSION_KEY = "kh-model-health-scan-done";
export const STALE_SCAN_DELAY_MS = 3_000;
export const RELOAD_DELAY_MS = 200;

interface RefreshState {
  pulling: Record<string, true>;
  queued: string[];
}

export const useStaleRefreshStore = create<RefreshState>()(() => ({ pulling: {}, queued: [] }));

function setPulling(name: string, on: boolean): void {
  const pulling = { ...useStaleRefreshStore.getState().pulling };
  if (on) pulling[name] = true;
  else delete pulling[name];
  useStaleRefreshStore.setState({ pulling });
}

async function readPullStream(response: Response): Promise<void> {
  const text = await response.text();
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    try {
      const data = JSON.parse(line) as { error?: unknown };
      if (typeof data.error === "string" && data.error) throw new Error(data.error);
    } catch (error) {
      if (error instanceof SyntaxError) continue;
      throw error;
    }
  }
}

async function pullAgain(name: string): Promise<void> {
  if (isDesktopShell()) await pullModelDesktop(name, () => {}).promise;
  else await readPullStream(await pullModel(name));
}

// Pulls the model again and checks it; answers whether it is fresh now.
export async function refreshStaleModel(name: string): Promise<boolean> {
  if (useStaleRefreshStore.getState().pulling[name]) return false;
  setPulling(name, true);
  try {
    await pullAgain(name);
    const check = await checkModelCapability(name);
    if (!check.ok) return false;
    useModelHealthStore.getState().markFresh(name);
    return true;
  } catch (error) {
    logger.warn("[model-health] refreshing a stale model failed", { model: name, error: error instanceof Error ? error.message : String(error) });
    return false;
  } finally {
    setPulling(name, false);
  }
}

// The chip's "Refresh": pull, check, then reload the model 200 ms later.
export async function refreshAndReload(name: string, delayMs = RELOAD_DELAY_MS): Promise<void> {
  if (!(await refreshStaleModel(name))) return;
  await new Promise((resolve) => setTimeout(resolve, delayMs));
  const runs = useRunStore.getState();
  for (const booking of Object.values(runs.runs)) {
    if (booking.lane === "local") runs.abortConversation(booking.conversationId);
  }
  try {
    await loadModel(name);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (/stale|manifest|blob/i.test(text) || (error as { kind?: unknown })?.kind === "stale-manifest") {
      const health = useModelHealthStore.getState();
      health.setStaleModels([...health.staleModels, name]);
    }
  }
}

// "Refresh all": every stale model not already being pulled, one after another.
export async function refreshAllStale(): Promise<void> {
  const names = useModelHealthStore.getState().staleModels.filter((name) => !useStaleRefreshStore.getState().pulling[name]);
  useStaleRefreshStore.setState({ queued: names });
  try {
    for (const name of names) {
      useStaleRefreshStore.setState({ queued: useStaleRefreshStore.getState().queued.filter((queued) => queued !== name) });
      await refreshStaleModel(name);
    }
  } finally {
    useStaleRefreshStore.setState({ queued: [] });
  }
}

function session(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

// Once per window session: when Ollama answers, its installed models are
// checked and the stale ones stored.
export async function runStaleScan(): Promise<void> {
  const store = session();
  if (store?.getItem(STALE_SCAN_SESSION_KEY)) return;
  try {
    store?.setItem(STALE_SCAN_SESSION_KEY, "1");
  } catch {
    // scanned again on the next load
  }
  if (!(await checkConnection())) return;
  const health = useModelHealthStore.getState();
  health.setScanning(true);
  try {
    const checks = await scanInstalledModels();
    useModelHealthStore.getState().setStaleModels(checks.filter((check) => check.stale).map((check) => check.name));
  } catch (error) {
    logger.warn("[model-health] the stale-model scan failed", { error: error instanceof Error ? error.message : String(error) });
  } finally {
    useModelHealthStore.getState().setScanning(false);
  }
}

// Applying the engine step's choice to the provider store, and the one-click
// Ollama and LM Studio jobs.
import { backendCall } from "../bridge/backend";
import { PROVIDER_PRESETS } from "../providers/presets";
import { useProviderStore } from "../providers/provider_store";
import { errorMessage, withDetails, withInstallerOutput } from "./installer_text";
import { runInstallPoll } from "./install_poll";
import { onboarding, stepAfter } from "./store";

export const ENGINE_BASE_URL = "http://127.0.0.1:8127/v1";
export const LMSTUDIO_BASE_URL = "http://localhost:1234/v1";
export const JOB_POLL_MS = 1_000;

export function applyChoice(backend: string): void {
  const providers = useProviderStore.getState();
  if (backend === "builtin") {
    providers.setProviderConfig("openai", { enabled: true, name: "Velto Engine", baseUrl: ENGINE_BASE_URL, isLocal: true, managed: true });
    return;
  }
  if (backend === "ollama") {
    providers.setProviderConfig("ollama", { enabled: true, disabledByUser: false });
    providers.setProviderConfig("openai", { enabled: false, managed: false });
    providers.setEngineOptedOut(true);
    return;
  }
  const detected = onboarding().detected.find((server) => server.id === backend);
  const preset = PROVIDER_PRESETS.find((candidate) => candidate.id === backend);
  if (!detected || preset?.providerId === "ollama") return;
  providers.setProviderConfig("openai", { enabled: true, name: detected.name, baseUrl: detected.baseUrl, isLocal: true, managed: false });
  providers.setEngineOptedOut(true);
}

export function applyChoiceAndContinue(backend: string, mac: boolean): void {
  applyChoice(backend);
  onboarding().goTo(stepAfter("backends", mac));
}

function installFailure(error: unknown): string {
  return errorMessage(error) || "Installation failed";
}

export async function installOllama(sleep?: (ms: number) => Promise<void>): Promise<void> {
  const state = onboarding();
  state.job("ollama", { type: "start", at: Date.now() });
  try {
    const end = await runInstallPoll({
      start: () => backendCall("install_ollama"),
      status: () => backendCall("install_ollama_status"),
      intervalMs: JOB_POLL_MS,
      ends: ["complete", "error"],
      progress: (progress) => onboarding().job("ollama", { type: "progress", ...progress }),
      sleep,
    });
    if (end.status === "complete") {
      onboarding().job("ollama", { type: "ready" });
      onboarding().select("ollama");
    } else {
      onboarding().job("ollama", { type: "fail", error: withInstallerOutput("Installing Ollama did not finish.", end.logs) });
    }
  } catch (error) {
    onboarding().job("ollama", { type: "fail", error: installFailure(error) });
  }
}

function lmStudioReady(): void {
  onboarding().job("lmstudio", { type: "ready" });
  onboarding().select("lmstudio");
  const providers = useProviderStore.getState();
  providers.setProviderConfig("openai", { enabled: true, name: "LM Studio", baseUrl: LMSTUDIO_BASE_URL, isLocal: true, managed: false });
  providers.setEngineOptedOut(true);
}

export async function installLmStudio(sleep?: (ms: number) => Promise<void>): Promise<void> {
  onboarding().job("lmstudio", { type: "start", at: Date.now() });
  try {
    const end = await runInstallPoll({
      start: () => backendCall("install_lmstudio"),
      status: () => backendCall("install_lmstudio_status"),
      intervalMs: JOB_POLL_MS,
      ends: ["complete", "error"],
      progress: (progress) => onboarding().job("lmstudio", { type: "progress", ...progress }),
      sleep,
    });
    if (end.status === "complete") lmStudioReady();
    else {
      onboarding().job("lmstudio", { type: "fail", error: withInstallerOutput("Installing LM Studio did not finish.", end.logs) });
    }
  } catch (error) {
    onboarding().job("lmstudio", { type: "fail", error: installFailure(error) });
  }
}

export const LMSTUDIO_START_FAILED_TEXT =
  "The LM Studio server did not start. Open LM Studio and start its local server from the Developer tab, then continue here.";

export function offersLmStudioStart(error: string): boolean {
  return /didn't come up/i.test(error);
}

// The extra start button under an LM Studio job whose server never answered.
export async function startLmStudioServer(): Promise<void> {
  onboarding().job("lmstudio", { type: "warn", error: "" });
  try {
    await backendCall("start_lmstudio_server");
    lmStudioReady();
  } catch (error) {
    onboarding().job("lmstudio", { type: "warn", error: withDetails(LMSTUDIO_START_FAILED_TEXT, errorMessage(error)) });
  }
}

// The engine step's scan: which local servers answer on their default
// ports, and, when none does, whether LM Studio is installed but stopped.
import { backendCall, isDesktopShell } from "../bridge/backend";
import { detectLocalServers, type DetectedServer } from "../providers/local_detection";
import { PROVIDER_PRESETS } from "../providers/presets";
import { onboarding, useOnboardingStore } from "./store";

export const DETECTION_RACE_MS = 6_000;
export const LOCAL_PRESET_COUNT = PROVIDER_PRESETS.filter((preset) => preset.isLocal && preset.baseUrl).length;

export interface DetectionDeps {
  detect(): Promise<DetectedServer[]>;
  inShell(): boolean;
  lmStudioStatus(): Promise<unknown>;
}

const realDeps: DetectionDeps = {
  detect: () => detectLocalServers(),
  inShell: isDesktopShell,
  lmStudioStatus: () => backendCall("lmstudio_server_status"),
};

async function scan(deps: DetectionDeps): Promise<void> {
  const detected = await deps.detect().catch(() => [] as DetectedServer[]);
  useOnboardingStore.setState({ detected });
  if (detected.length > 0 || !deps.inShell()) return;
  try {
    const status = (await deps.lmStudioStatus()) as Record<string, unknown> | null;
    const running = status?.running === true;
    const stopped = !running && (status?.lms_present === true || status?.models_detected === true);
    if (stopped) {
      const count = typeof status?.model_count === "number" && Number.isFinite(status.model_count) ? status.model_count : 0;
      useOnboardingStore.setState({ lmStudioStopped: true, lmStudioModelCount: count });
    }
  } catch {
    // without an answer LM Studio counts as absent
  }
}

// The spinner ends after the scan or after six seconds, whichever comes first;
// a scan that finishes later still fills in what it found.
export async function runDetection(deps: DetectionDeps = realDeps, raceMs = DETECTION_RACE_MS): Promise<void> {
  useOnboardingStore.setState({ detecting: true, lmStudioStopped: false, lmStudioModelCount: 0 });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, raceMs);
  });
  try {
    await Promise.race([scan(deps), deadline]);
  } finally {
    clearTimeout(timer);
    useOnboardingStore.setState({ detecting: false });
  }
}

export function stopWaitingForDetection(): void {
  if (onboarding().detecting) useOnboardingStore.setState({ detecting: false });
}

// The application shell: the root of the main window once boot handed over.
import { useEffect, useLayoutEffect, useSyncExternalStore } from "react";
import { useSettingsStore } from "../stores/settings_store";
import { runStartupRestore, useRestoreGateStore } from "./restore";
import { runMountCalls, repairOnboardingMarker, startServices } from "./services/startup";
import { startModeWatch } from "./services/mode_watch";
import { whenShell } from "./services/when_shell";
import { Frame } from "./shell/Frame";
import { OnboardingView } from "./views/views";
import "./wiring";

export { useUiStore } from "../stores/ui_store";
export { useCompareStore } from "./stores/compare_store";
export { useModelHealthStore } from "../models/model_health_store";
export { useToolAuditStore } from "../chat/guard";
export { useCodexConfirmStore } from "../agent/stores/codex_confirm_store";
import { installAgentLoop } from "../agent/loop/use_agent";
import { installCodexAgent } from "../codex";
import { installCreateInChat } from "../chat/create/install_create";
import { installReadAloud } from "../voice_ui";
export { defaultCreateToolEnv } from "../chat/create/default_tool_env";

// Page-wide start-up work, once even when React mounts twice.
let started = false;
function startOnce(): void {
  if (started) return;
  started = true;
  whenShell(() => void runStartupRestore());
  runMountCalls();
  startModeWatch();
  startServices();
  installAgentLoop();
  installCodexAgent();
  installCreateInChat();
  installReadAloud();
}

function useTheme(): void {
  const theme = useSettingsStore((state) => state.settings.theme);
  useLayoutEffect(() => {
    const root = document.documentElement;
    const light = theme === "light";
    root.classList.toggle("dark", !light);
    root.classList.toggle("light", light);
  }, [theme]);
}

const reducedMotionQuery = () => (typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null);

function useReducedMotion(): boolean {
  return useSyncExternalStore(
    (listener) => {
      const query = reducedMotionQuery();
      query?.addEventListener?.("change", listener);
      return () => query?.removeEventListener?.("change", listener);
    },
    () => reducedMotionQuery()?.matches === true,
  );
}

export default function App() {
  useLayoutEffect(startOnce, []);
  useTheme();
  const reducedMotion = useReducedMotion();
  const restoring = useRestoreGateStore((state) => state.restoring);
  const onboardingDone = useSettingsStore((state) => state.settings.onboardingDone === true);
  useEffect(() => {
    if (onboardingDone) void repairOnboardingMarker();
  }, [onboardingDone]);
  if (restoring) return null;
  return (
    <div id="kh-app" data-reduced-motion={reducedMotion ? "" : undefined} className="flex h-full flex-col bg-kh-canvas text-neutral-200">
      {onboardingDone ? <Frame /> : <OnboardingView />}
    </div>
  );
}

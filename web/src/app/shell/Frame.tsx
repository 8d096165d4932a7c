// The main window's frame once onboarding is done: title bar, header,
// banners, sidebar and main area, and the shared dialogs.
import { Component, useEffect, type ErrorInfo, type ReactNode } from "react";
import { logger } from "../../bridge/logger";
import { CompareView } from "../compare/CompareView";
import { detectBackendsOnce } from "../services/detection_service";
import { scheduleStaleScan } from "../services/startup";
import { useCompareStore } from "../stores/compare_store";
import { useUiStore } from "../../stores/ui_store";
import { MainView, preloadMainView } from "../views/views";
import { openStoredModelManagerRequest } from "../../model_manager/focus";
import { Banners } from "./Banners";
import { HandoffStatus } from "../../handoff/HandoffStatus";
import { GlobalDialogs } from "./GlobalDialogs";
import { Header } from "./Header";
import { Slot } from "./slots";
import { TitleBar } from "./TitleBar";
import { useShortcuts } from "./use_shortcuts";

class ChatBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    logger.error("[shell] the chat view failed", { error: error instanceof Error ? error.message : String(error), stack: info.componentStack ?? undefined });
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 text-sm">
        <p>The chat view ran into a problem.</p>
        <button type="button" className="kh-dialog-btn kh-dialog-btn-secondary" onClick={() => this.setState({ failed: false })}>
          Try again
        </button>
      </div>
    );
  }
}

// Once per page: detection and the stale scan start after onboarding.
let afterOnboardingStarted = false;

function useAfterOnboarding(): void {
  useEffect(() => {
    if (afterOnboardingStarted) return;
    afterOnboardingStarted = true;
    void detectBackendsOnce().catch(() => {});
    scheduleStaleScan();
    // The onboarding window's finish may have asked for the Models view.
    openStoredModelManagerRequest();
    // The Models view's chunk and list, read while nothing else runs, so its first opening shows them at once.
    const preload = () => preloadMainView("models");
    if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(preload, { timeout: 10_000 });
    else window.setTimeout(preload, 2_000);
  }, []);
}

export function Frame() {
  useShortcuts();
  useAfterOnboarding();
  const view = useUiStore((state) => state.currentView);
  const sidebarOpen = useUiStore((state) => state.sidebarOpen);
  const sidebarWidth = useUiStore((state) => state.sidebarWidth);
  const isComparing = useCompareStore((state) => state.isComparing);
  return (
    <div data-kh-frame className="flex h-full flex-col">
      <TitleBar />
      <Header />
      <Banners />
      <HandoffStatus />
      <div className="flex min-h-0 flex-1">
        {sidebarOpen && !isComparing && (
          <aside data-kh-sidebar className="shrink-0 border-r border-white/5" style={{ width: sidebarWidth }}>
            <Slot name="sidebar" />
          </aside>
        )}
        <main data-kh-main data-kh-current-view={isComparing ? "compare" : view} className="min-w-0 flex-1 overflow-hidden">
          {view === "chat" ? (
            isComparing ? (
              <CompareView />
            ) : (
              <ChatBoundary>
                <Slot name="chatView" />
              </ChatBoundary>
            )
          ) : (
            <MainView view={view} />
          )}
        </main>
      </div>
      <GlobalDialogs />
    </div>
  );
}

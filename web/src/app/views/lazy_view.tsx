// Heavy views arrive as chunks of their own: a failed import is tried once
// more after 300 ms, and the error boundary's retry builds a fresh lazy
// component (so the import runs again).
import { Component, lazy, Suspense, useMemo, useState, type ComponentType, type ErrorInfo, type ReactNode } from "react";
import { logger } from "../../bridge/logger";

export const LAZY_RETRY_DELAY_MS = 300;

type Loader = () => Promise<{ default: ComponentType }>;

export function importWithRetry(load: Loader, delayMs = LAZY_RETRY_DELAY_MS): Promise<{ default: ComponentType }> {
  return load().catch(async () => {
    logger.warn("LazyView: chunk import failed, retrying once");
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    return load();
  });
}

interface BoundaryProps {
  name: string;
  onRetry: () => void;
  children: ReactNode;
}

class ViewBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    logger.error(`[shell] the ${this.props.name} view failed`, {
      error: error instanceof Error ? error.message : String(error),
      stack: info.componentStack ?? undefined,
    });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-sm text-kh-text-muted" data-kh-view-error={this.props.name}>
        <p>This view could not be loaded.</p>
        <button
          type="button"
          className="kh-button kh-button-secondary"
          onClick={() => {
            this.setState({ failed: false });
            this.props.onRetry();
          }}
        >
          Try again
        </button>
      </div>
    );
  }
}

// Views whose chunk has arrived, by loader. They render at once: a fresh lazy
// component suspends for a tick even when its chunk is there, and React then
// holds the skeleton for its 300 ms reveal throttle on every switch.
const loadedViews = new Map<Loader, ComponentType>();

function loadView(load: Loader): Promise<{ default: ComponentType }> {
  return importWithRetry(load).then((module) => {
    loadedViews.set(load, module.default);
    return module;
  });
}

// Fetches a view's chunk ahead of its first opening (pointer on its button,
// or idle time after start).
export function preloadView(load: Loader): Promise<void> {
  if (loadedViews.has(load)) return Promise.resolve();
  return loadView(load).then(() => undefined);
}

export interface LazyViewProps {
  name: string;
  load: Loader;
  fallback: ReactNode;
}

export function LazyView({ name, load, fallback }: LazyViewProps) {
  const [attempt, setAttempt] = useState(0);
  // A fresh lazy component per attempt: React keeps a failed one failed. Read
  // once per mount, so a chunk landing later never swaps the view's type.
  const View = useMemo(() => loadedViews.get(load) ?? lazy(() => loadView(load)), [load, attempt]);
  return (
    <ViewBoundary name={name} onRetry={() => setAttempt((n) => n + 1)}>
      <Suspense fallback={fallback}>
        <View />
      </Suspense>
    </ViewBoundary>
  );
}

// Catches render errors of its children. The root variant replaces the whole
// tree with the reload/reset screen; the view variant offers a retry.
import { AlertCircle, RefreshCw } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { logger } from "../bridge/logger";
import { resetSettingsAndReload } from "./reset";
import { showWindowBestEffort } from "./show_window";

interface Props {
  root?: boolean;
  onRetry?: () => void;
  fallbackClassName?: string;
  children?: ReactNode;
}

interface State {
  hasError: boolean;
  error: Error | null;
}

const buttonClass =
  "cursor-pointer rounded-lg border border-white/15 bg-white/5 px-4 py-2 text-[13px] text-neutral-200";

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: null };

  static getDerivedStateFromError(error: Error): State {
    return { hasError: true, error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    logger.error("ErrorBoundary caught", { error, componentStack: info.componentStack });
    if (this.props.root) void showWindowBestEffort();
  }

  private retry = () => {
    this.setState({ hasError: false, error: null });
    this.props.onRetry?.();
  };

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    const message = this.state.error?.message || "Unknown error";
    if (this.props.root) {
      return (
        <div className="fixed inset-0 flex flex-col items-center justify-center gap-[14px] bg-[#171717] p-6 text-center text-[#e5e5e5]" style={{ fontFamily: "system-ui" }}>
          <AlertCircle size={28} color="#f87171" />
          <div className="text-[18px] font-semibold">Velto AI hit a problem</div>
          <pre className="max-h-[160px] max-w-[560px] overflow-auto whitespace-pre-wrap break-words rounded-lg bg-black/30 p-2.5 text-left text-[12px] text-[#9ca3af]">{message}</pre>
          <div className="mt-1.5 flex gap-3">
            <button className={buttonClass} onClick={() => window.location.reload()}>Reload</button>
            <button className={buttonClass} onClick={() => resetSettingsAndReload()}>Reset settings &amp; reload</button>
          </div>
          <div className="max-w-[520px] text-[11px] text-[#6b7280]">
            Reset clears app settings (providers, preferences) but keeps your chats &amp; knowledge.
          </div>
        </div>
      );
    }
    return (
      <div className={this.props.fallbackClassName ?? "flex flex-col items-center justify-center gap-2 p-4 text-center"}>
        <AlertCircle size={20} color="#f87171" />
        <div className="text-sm">Something went wrong</div>
        <div className="max-w-[200px] text-xs text-neutral-400">{message}</div>
        <button className={buttonClass} onClick={this.retry}>
          <RefreshCw size={12} className="mr-1 inline" />
          Retry
        </button>
      </div>
    );
  }
}

// A one-line status message with an optional icon and dismiss button, and
// the small status dots.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { ModelManagerLink } from "../model_manager/ModelManagerLink";

export type StatusTone = "ruhig" | "fehler";

export function StatusLine({
  message,
  tone = "ruhig",
  icon,
  onDismiss,
  className = "",
}: {
  message: ReactNode;
  tone?: StatusTone;
  icon?: ReactNode;
  onDismiss?: () => void;
  className?: string;
}) {
  const error = tone === "fehler";
  return (
    <div
      role={error ? "alert" : "status"}
      className={`flex items-center gap-2 text-[12px] ${error ? "text-red-400" : "text-gray-400"} ${className}`}
    >
      {icon}
      <span className="min-w-0 flex-1">
        {message}
        {typeof message === "string" && <ModelManagerLink text={message} className="ml-2" />}
      </span>
      {onDismiss && (
        <button type="button" className="kh-control kh-control--icon" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
          <X size={12} />
        </button>
      )}
    </div>
  );
}

export type DotTone = "an" | "aus" | "kaputt";

const DOT_COLOURS: Record<DotTone, string> = { an: "#34d399", aus: "#6b7280", kaputt: "#f87171" };

export function StatusDot({ tone, label }: { tone: DotTone; label?: string }) {
  return (
    <span
      data-tone={tone}
      aria-label={label}
      role={label ? "img" : undefined}
      className="inline-block h-2 w-2 shrink-0 rounded-full"
      style={{ background: DOT_COLOURS[tone] }}
    />
  );
}

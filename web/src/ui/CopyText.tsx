// Small shared controls: a copy button, a progress bar.
import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";

export const COPIED_MS = 2000;

export function CopyText({ text, label = "Copy" }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <button
      type="button"
      className="kh-control"
      onClick={(event) => {
        event.stopPropagation();
        navigator.clipboard.writeText(text).then(
          () => {
            setCopied(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_MS);
          },
          () => {},
        );
      }}
    >
      {copied ? <Check size={12} /> : <Copy size={12} />}
      {copied ? "Copied" : label}
    </button>
  );
}

export function ProgressBar({ progress, label }: { progress: number; label?: string }) {
  const value = Math.max(0, Math.min(Number.isFinite(progress) ? progress : 0, 100));
  return (
    <div className="flex flex-col gap-1">
      {label && <div className="t-control text-gray-400">{label}</div>}
      <div className="flex items-center gap-2">
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(value)}
          className="h-1.5 flex-1 overflow-hidden rounded-full bg-white/10"
        >
          <div className="h-full rounded-full bg-kh-accent" style={{ width: `${value}%` }} />
        </div>
        <span className="t-mono text-gray-400">{Math.round(progress)}%</span>
      </div>
    </div>
  );
}

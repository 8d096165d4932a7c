// A copy button that shows a tick for 1,400 ms after a copy.
import { Check } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { BUTTON_CLASS } from "../storage/FolderField";

export const COPY_TICK_MS = 1_400;

export function CopyButton({
  text,
  label = "Copy",
  ariaLabel,
  disabled = false,
}: {
  text: string;
  label?: string;
  ariaLabel?: string;
  disabled?: boolean;
}) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = () =>
    navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPY_TICK_MS);
      },
      () => {},
    );
  return (
    <button type="button" className={BUTTON_CLASS} disabled={disabled} aria-label={ariaLabel ?? label} onClick={() => void copy()}>
      {copied ? (
        <span className="inline-flex items-center gap-1">
          <Check size={12} aria-hidden="true" />
          Copied
        </span>
      ) : (
        label
      )}
    </button>
  );
}
